// Imports: batches of files (picker, drop, picked folder) and of shell paths go into one queue and
// run through one pool, IMPORT_CONCURRENCY at once, each result shown at its own item. Every item
// keeps its import, so that a failed or cancelled one can run again. While imports run the list and
// facets are refreshed at most once a second, and once more when the last one has ended; the first
// finished import of a batch is selected, unless the user chose another reference meanwhile.
// A library file among the shell's paths goes to `onLibraryFile` instead, and the entries of a
// library come in as paths with their cards, skipped when their file is stored already.
import { IMPORT_PATHS_EVENT, IMPORT_SKIPPED_EVENT, listen, takePendingImportPaths } from "../bridge";
import {
  ALREADY_STORED_MESSAGE,
  CANCELLED_MESSAGE,
  DROPPED_FOLDER_MESSAGE,
  DUPLICATE_DELETED_MESSAGE,
  IMPORT_FALLBACK,
  PATH_MESSAGE,
  QUEUED_MESSAGE,
  UPLOAD_MESSAGE,
  folderNote,
  importedMessage,
  lastSegment,
  makeBatch,
  makeFolderBatch,
  makePathBatch,
  pathsFromPayload,
  recognitionMessage,
  skippedFromPayload,
  type Batch,
  type ImportItem,
} from "../importBatch";
import { isLibraryName } from "../libraryFile";
import { localId } from "../localId";
import { needsModelSetup, userMessage } from "../messages";
import type { Store } from "../state";
import type { CardFields, ImportReferenceResponse } from "../types";
import { health, importFile, importPath } from "../api";
import { importPool } from "./importPool";
import type { Library } from "./library";
import { deleteQuestion, removeReferences } from "./remove";
import { throttle } from "./throttle";
import { watch } from "./watch";

// Imports running at once. The backend takes more; three keep the page and the model provider's
// rate limits comfortable while most of an import's time is spent waiting for the model.
export const IMPORT_CONCURRENCY = 3;
// How often a running import asks how far the recognition of its pages has come.
const RECOGNITION_POLL_MS = 1000;
export const BATCH_REFRESH_MS = 1000;

export interface Imports {
  importFiles(files: readonly File[]): void;
  // Files of a picked folder, each with its path inside the folder.
  importFolder(files: readonly File[]): void;
  // Folders dropped in a plain browser, which cannot read them.
  droppedFolders(names: readonly string[]): void;
  importPaths(paths: readonly string[]): void;
  // PDFs by path, each with the card fields its library gives; one already stored adds nothing.
  importWithCards(entries: readonly { path: string; card: Partial<CardFields> }[]): void;
  retry(itemId: string): void;
  // Deletes the reference an item imported (a likely duplicate), once the user confirms.
  deleteImported(itemId: string): Promise<void>;
  cancelWaiting(): void;
  clearFinished(): void;
  stop(): void;
}

interface Job {
  send(): Promise<ImportReferenceResponse>;
  processing: string;
}

// One batch's claim on the selection: its first finished import takes it, if the selection is
// still the one the batch started with (or the page's own).
interface BatchMark {
  selectedAtStart: string;
  claimed: boolean;
}

export function startImports(store: Store, library: Library, confirm: (message: string) => boolean, onLibraryFile: (path: string) => void): Imports {
  const jobs = new Map<string, Job>();
  const refresher = throttle(() => void library.refresh(), BATCH_REFRESH_MS);
  const pool = importPool(IMPORT_CONCURRENCY, () => refresher.flush());
  const change = (id: string, change: Partial<ImportItem>) => store.dispatch({ type: "queueItem", id, change });

  // While an import runs, the text recognition of its pages (GET /health's `recognition`) shows in
  // its item; the returned function stops following.
  const followRecognition = (itemId: string, processing: string) => {
    const fileName = store.get().importQueue.find((item) => item.id === itemId)?.fileName ?? "";
    let shown = processing;
    let stopped = false;
    const timer = setInterval(async () => {
      const reply = await health(store.get().baseUrl).catch(() => undefined);
      const message = recognitionMessage(reply, fileName) ?? processing;
      if (stopped || message === shown) return;
      shown = message;
      change(itemId, { message });
    }, RECOGNITION_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  };

  const newMark = (): BatchMark => ({ selectedAtStart: store.get().selectedId, claimed: false });
  const claim = (mark: BatchMark, referenceId: string) => {
    if (mark.claimed) return;
    mark.claimed = true;
    const s = store.get();
    if (s.selectionAutomatic || s.selectedId === mark.selectedAtStart) store.dispatch({ type: "select", id: referenceId });
  };

  const schedule = (itemId: string, mark: BatchMark) =>
    pool.add(itemId, async () => {
      const job = jobs.get(itemId);
      if (!job) return;
      change(itemId, { stage: "processing", message: job.processing });
      let reply: ImportReferenceResponse;
      const stopFollowing = followRecognition(itemId, job.processing);
      try {
        reply = await job.send();
      } catch (error) {
        const { message, detail } = userMessage(error, IMPORT_FALLBACK);
        change(itemId, { stage: "error", message, detail, retryable: true, needsModel: needsModelSetup(detail) || undefined });
        return;
      } finally {
        stopFollowing();
      }
      if ("duplicate_of" in reply) {
        change(itemId, { stage: "done", message: ALREADY_STORED_MESSAGE, referenceId: reply.duplicate_of });
        return;
      }
      const duplicates = reply.duplicates?.length ? reply.duplicates : undefined;
      const needsModel = reply.card_pending && !reply.card_error ? true : undefined;
      change(itemId, { stage: "done", message: importedMessage(reply), referenceId: reply.id, duplicates, needsModel });
      claim(mark, reply.id);
      refresher.request();
    });

  const enqueue = <T>(batch: Batch<T>, processing: string, send: (source: T) => Promise<ImportReferenceResponse>) => {
    if (batch.items.length) store.dispatch({ type: "queueAdd", items: batch.items });
    const mark = newMark();
    for (const { itemId, source } of batch.imports) {
      jobs.set(itemId, { send: () => send(source), processing });
      schedule(itemId, mark);
    }
  };

  const upload = (file: File) => importFile(store.get().baseUrl, file);

  const importPaths = (paths: readonly string[]) =>
    enqueue(makePathBatch(paths), PATH_MESSAGE, (path) => importPath(store.get().baseUrl, path));

  const stopHandOff = watch(
    store,
    (s) => [s.baseUrlResolved, s.baseUrl],
    (s) => {
      if (!s.baseUrlResolved) return;
      let cancelled = false;
      const unlisten: (() => void)[] = [];
      const handlePaths = (payload: unknown) => {
        if (cancelled) return;
        const paths = pathsFromPayload(payload);
        const libraryFile = paths.find(isLibraryName);
        if (libraryFile) onLibraryFile(libraryFile);
        const pdfs = paths.filter((path) => !isLibraryName(path));
        if (pdfs.length) importPaths(pdfs);
      };
      const handleSkipped = (payload: unknown) => {
        const { folders, skipped } = skippedFromPayload(payload);
        const note = folderNote(folders, skipped);
        if (!cancelled && note) store.dispatch({ type: "queueAdd", items: [note] });
      };
      Promise.all([listen(IMPORT_SKIPPED_EVENT, handleSkipped), listen(IMPORT_PATHS_EVENT, handlePaths)])
        .then(async (stops) => {
          unlisten.push(...stops);
          if (cancelled) return stops.forEach((stop) => stop());
          handlePaths(await takePendingImportPaths());
        })
        .catch(() => {});
      return () => {
        cancelled = true;
        unlisten.forEach((stop) => stop());
      };
    },
  );

  return {
    importFiles: (files) => enqueue(makeBatch(files, (file) => file.name), UPLOAD_MESSAGE, upload),
    importFolder: (files) => enqueue(makeFolderBatch(files, (file) => file.webkitRelativePath || file.name), UPLOAD_MESSAGE, upload),
    droppedFolders(names) {
      const items = names.map((fileName): ImportItem => ({ id: localId(), fileName, stage: "error", message: DROPPED_FOLDER_MESSAGE }));
      if (items.length) store.dispatch({ type: "queueAdd", items });
    },
    importPaths,
    importWithCards: (entries) =>
      enqueue(makeBatch(entries, (entry) => lastSegment(entry.path)), PATH_MESSAGE, ({ path, card }) =>
        importPath(store.get().baseUrl, path, card),
      ),
    retry(itemId) {
      if (!jobs.has(itemId)) return;
      change(itemId, { stage: "queued", message: QUEUED_MESSAGE, detail: undefined, retryable: false, needsModel: undefined });
      schedule(itemId, newMark());
    },
    async deleteImported(itemId) {
      const item = store.get().importQueue.find((i) => i.id === itemId);
      const referenceId = item?.referenceId;
      if (!referenceId || !confirm(deleteQuestion(item.fileName))) return;
      if (await removeReferences(store, library, [referenceId])) {
        change(itemId, { message: DUPLICATE_DELETED_MESSAGE, referenceId: undefined, duplicates: undefined });
      }
    },
    cancelWaiting() {
      for (const id of pool.cancelWaiting()) change(id, { stage: "cancelled", message: CANCELLED_MESSAGE, retryable: true });
    },
    clearFinished() {
      store.dispatch({ type: "queueClearFinished" });
      const kept = new Set(store.get().importQueue.map((item) => item.id));
      for (const id of jobs.keys()) if (!kept.has(id)) jobs.delete(id);
    },
    stop() {
      stopHandOff();
      pool.cancelWaiting();
      refresher.stop();
    },
  };
}
