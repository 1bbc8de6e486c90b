// A task run at most once per interval however often it is asked for: the first request runs at
// once, later ones within the interval are gathered into one run at its end; `flush` runs a
// gathered request now.
export interface Throttle {
  request(): void;
  flush(): void;
  stop(): void;
}

export function throttle(task: () => void, intervalMs: number, now: () => number = Date.now): Throttle {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    timer = undefined;
    last = now();
    task();
  };
  return {
    request() {
      if (timer !== undefined) return;
      const wait = last + intervalMs - now();
      if (wait <= 0) run();
      else timer = setTimeout(run, wait);
    },
    flush() {
      if (timer === undefined) return;
      clearTimeout(timer);
      run();
    },
    stop() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}
