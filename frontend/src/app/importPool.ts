// Runs import jobs, at most `limit` at once, each started in the order it was queued. A waiting
// job can be taken back; `onIdle` is told whenever the last running job ends with none waiting.
export interface ImportPool {
  add(id: string, run: () => Promise<void>): void;
  // Takes back the waiting jobs; their ids in queue order.
  cancelWaiting(): string[];
  busy(): boolean;
}

export function importPool(limit: number, onIdle: () => void): ImportPool {
  const waiting: { id: string; run: () => Promise<void> }[] = [];
  let running = 0;

  const pump = () => {
    while (running < limit && waiting.length) {
      const job = waiting.shift()!;
      running += 1;
      job
        .run()
        .catch(() => {})
        .finally(() => {
          running -= 1;
          pump();
          if (running === 0 && waiting.length === 0) onIdle();
        });
    }
  };

  return {
    add(id, run) {
      waiting.push({ id, run });
      pump();
    },
    cancelWaiting: () => waiting.splice(0).map((job) => job.id),
    busy: () => running > 0 || waiting.length > 0,
  };
}
