// Loads of which only the newest counts: starting one aborts the one before it, and a load's reply
// is applied only while it has not been aborted, so a late reply never replaces a newer one.
export interface Load {
  // Loads are numbered from 1 in the order they start.
  readonly number: number;
  readonly signal: AbortSignal;
  current(): boolean;
}

export interface Latest {
  start(): Load;
  // Aborts the load in flight without starting another (what it asked for no longer holds).
  cancel(): void;
  // How many loads have started.
  started(): number;
}

export function latestOnly(): Latest {
  let started = 0;
  let controller = new AbortController();
  return {
    start() {
      controller.abort();
      controller = new AbortController();
      const { signal } = controller;
      return { number: ++started, signal, current: () => !signal.aborted };
    },
    cancel: () => controller.abort(),
    started: () => started,
  };
}
