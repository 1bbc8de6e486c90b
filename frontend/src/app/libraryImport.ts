// Library import: a reference manager's library file named by path (typed, or dropped on the shell's
// window) is read by the backend and previewed; its entries with a PDF then join the import queue,
// each with its fields as the card it gives. A reply for a path no longer in the dialog is dropped.
import { givenCard, splitEntries } from "../libraryFile";
import { failureMessage } from "../reply";
import type { Store } from "../state";
import { readLibrary } from "../api";
import type { Imports } from "./imports";

const READ_FALLBACK = "讀取文獻庫失敗";

export interface LibraryImport {
  open(): void;
  close(): void;
  setPath(path: string): void;
  // Reads the library at `path` (the dialog's own path when none is given), opening the dialog.
  read(path?: string): Promise<void>;
  // Queues the previewed entries that have their PDF, and closes the dialog.
  importFound(): void;
}

export function startLibraryImport(store: Store, imports: Imports): LibraryImport {
  const d = store.dispatch;
  // Counts the reads and the changes that make a read in flight stale (a new path, closing).
  let reads = 0;

  return {
    open: () => d({ type: "libraryImport", change: {} }),
    close() {
      reads += 1;
      d({ type: "libraryImport", change: null });
    },
    setPath(path) {
      reads += 1;
      d({ type: "libraryImport", change: { path, reading: false, error: "", reply: null } });
    },
    async read(given) {
      const path = (given ?? store.get().libraryImport?.path ?? "").trim();
      if (!path) return;
      const read = ++reads;
      d({ type: "libraryImport", change: { path, reading: true, error: "", reply: null } });
      const current = () => read === reads;
      try {
        const reply = await readLibrary(store.get().baseUrl, path);
        if (current()) d({ type: "libraryImport", change: { reading: false, reply } });
      } catch (error) {
        if (current()) d({ type: "libraryImport", change: { reading: false, error: failureMessage(error, READ_FALLBACK) } });
      }
    },
    importFound() {
      const reply = store.get().libraryImport?.reply;
      if (!reply) return;
      const { found } = splitEntries(reply.entries);
      imports.importWithCards(found.map((entry) => ({ path: entry.pdf!, card: givenCard(entry) })));
      d({ type: "libraryImport", change: null });
    },
  };
}
