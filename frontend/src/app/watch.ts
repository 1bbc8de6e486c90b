// Runs a task whenever the inputs it names change, like an effect: the previous run's cleanup is
// called first (its cancellation mark), and the last cleanup runs when the watcher stops.
import type { PageState, Store } from "../state";

export type Cleanup = (() => void) | void;

function sameInputs(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, i) => Object.is(value, b[i]));
}

export function watch(store: Store, inputs: (state: PageState) => readonly unknown[], run: (state: PageState) => Cleanup): () => void {
  let last = inputs(store.get());
  let cleanup = run(store.get());
  const unsubscribe = store.subscribe(() => {
    const next = inputs(store.get());
    if (sameInputs(last, next)) return;
    last = next;
    cleanup?.();
    cleanup = run(store.get());
  });
  return () => {
    unsubscribe();
    cleanup?.();
  };
}

// A mark that a task's late replies check before touching the state.
export interface Mark {
  cancelled: boolean;
}
