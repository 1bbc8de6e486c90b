// Deleting references: each id in turn, its progress in the page state meanwhile, then one refresh
// of the library. A deleted selection is cleared and the automatic selection waits for the list
// read after the deletes.
import { userMessage } from "../messages";
import type { Store } from "../state";
import { deleteReference } from "../api";
import type { Library } from "./library";

export const DELETE_FALLBACK = "刪除失敗";

// What every delete asks first, naming what goes.
export function deleteQuestion(name: string): string {
  return `刪除「${name}」？`;
}

// Resolves with whether every delete succeeded; the first failure is reported.
export async function removeReferences(store: Store, library: Library, ids: readonly string[]): Promise<boolean> {
  const deleted: string[] = [];
  let failure: unknown = null;
  store.dispatch({ type: "deleting", progress: { done: 0, total: ids.length } });
  for (const [i, id] of ids.entries()) {
    try {
      await deleteReference(store.get().baseUrl, id);
      deleted.push(id);
    } catch (error) {
      failure ??= error;
    }
    store.dispatch({ type: "deleting", progress: { done: i + 1, total: ids.length } });
  }
  store.dispatch({ type: "deleting", progress: null });
  if (failure !== null) store.dispatch({ type: "libraryError", ...userMessage(failure, DELETE_FALLBACK) });
  if (deleted.length === 0) return false;
  if (deleted.includes(store.get().selectedId)) {
    library.holdSelection();
    store.dispatch({ type: "deleted" });
  }
  await library.refresh();
  return failure === null;
}
