// Deleting references: each id in turn, then one refresh of the library. A deleted selection is
// cleared and the automatic selection waits for the list read after the deletes.
import { failureMessage } from "../reply";
import type { Store } from "../state";
import { call, referencePath } from "./http";
import type { Library } from "./library";

export const DELETE_FALLBACK = "刪除失敗";

// Resolves with whether every delete succeeded; the first failure is reported.
export async function removeReferences(store: Store, library: Library, ids: readonly string[]): Promise<boolean> {
  const deleted: string[] = [];
  let failure: unknown = null;
  for (const id of ids) {
    try {
      await call(store.get().baseUrl, referencePath(id), { method: "DELETE" });
      deleted.push(id);
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure !== null) store.dispatch({ type: "libraryError", message: failureMessage(failure, DELETE_FALLBACK) });
  if (deleted.length === 0) return false;
  if (deleted.includes(store.get().selectedId)) {
    library.holdSelection();
    store.dispatch({ type: "deleted" });
  }
  await library.refresh();
  return failure === null;
}
