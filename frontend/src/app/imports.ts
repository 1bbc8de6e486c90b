// Import batches (files from the picker or a drop, paths from the shell) and the hand-off of the
// shell's pending paths. Each batch imports its PDFs one after another; batches run side by side
// and touch only their own items, by local id.
import { IMPORT_PATHS_EVENT, listen, takePendingImportPaths } from "../bridge";
import {
  IMPORT_FALLBACK,
  PATH_MESSAGE,
  UPLOAD_MESSAGE,
  makeBatch,
  makePathBatch,
  pathsFromPayload,
  type Batch,
} from "../importBatch";
import { failureMessage } from "../reply";
import type { Store } from "../state";
import type { ImportReferenceResponse } from "../types";
import { call, postJson } from "./http";
import type { Library } from "./library";
import { watch } from "./watch";

export interface Imports {
  importFiles(files: readonly File[]): Promise<void>;
  importPaths(paths: readonly string[]): Promise<void>;
  stop(): void;
}

export function startImports(store: Store, library: Library): Imports {
  const run = async <T>(batch: Batch<T>, processing: string, send: (source: T) => Promise<unknown>) => {
    if (batch.items.length) store.dispatch({ type: "queueAdd", items: batch.items });
    for (const { itemId, source } of batch.imports) {
      store.dispatch({ type: "queueItem", id: itemId, change: { stage: "processing", message: processing } });
      let reply: ImportReferenceResponse;
      try {
        reply = (await send(source)) as ImportReferenceResponse;
      } catch (error) {
        store.dispatch({ type: "queueItem", id: itemId, change: { stage: "error", message: failureMessage(error, IMPORT_FALLBACK) } });
        continue;
      }
      store.dispatch({
        type: "queueItem",
        id: itemId,
        change: { stage: "done", message: `${reply.pages} 頁，${reply.chunks_count} 個切塊`, referenceId: reply.id },
      });
      store.dispatch({ type: "select", id: reply.id });
      await library.refresh();
    }
  };

  const importFiles = (files: readonly File[]) =>
    run(makeBatch(files, (file) => file.name), UPLOAD_MESSAGE, (file) => {
      const form = new FormData();
      form.append("file", file, file.name);
      return call(store.get().baseUrl, "/references/import", { method: "POST", body: form });
    });

  const importPaths = (paths: readonly string[]) =>
    run(makePathBatch(paths), PATH_MESSAGE, (path) => postJson(store.get().baseUrl, "/references/import_path", { path }));

  const stopHandOff = watch(
    store,
    (s) => [s.baseUrlResolved, s.baseUrl],
    (s) => {
      if (!s.baseUrlResolved) return;
      let cancelled = false;
      let unlisten: (() => void) | undefined;
      const handle = (payload: unknown) => {
        if (cancelled) return;
        const paths = pathsFromPayload(payload);
        if (paths.length) void importPaths(paths);
      };
      listen(IMPORT_PATHS_EVENT, handle)
        .then(async (stop) => {
          if (cancelled) return stop();
          unlisten = stop;
          handle(await takePendingImportPaths());
        })
        .catch(() => {});
      return () => {
        cancelled = true;
        unlisten?.();
      };
    },
  );

  return { importFiles, importPaths, stop: stopHandOff };
}
