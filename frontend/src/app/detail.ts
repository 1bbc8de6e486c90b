// The selected reference: its detail load (dropped when the selection changes), the APA review
// and copy, and the delete with its confirmation.
import { writeClipboard } from "../clipboard";
import { failureMessage } from "../reply";
import type { Store } from "../state";
import type { APAResponse, ReferenceDetail } from "../types";
import { call, referencePath } from "./http";
import type { Library } from "./library";
import { watch } from "./watch";

export const DETAIL_FALLBACK = "讀取文獻詳情失敗";
export const DELETE_FALLBACK = "刪除失敗";
export const COPIED_MS = 1800;

export interface Detail {
  copyApa(): Promise<void>;
  deleteSelected(): Promise<void>;
  stop(): void;
}

export function deleteQuestion(detail: ReferenceDetail): string {
  return `刪除「${detail.title || detail.id}」？`;
}

export function startDetail(store: Store, library: Library, confirm: (message: string) => boolean): Detail {
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;

  const stopLoad = watch(
    store,
    (s) => [s.selectedId, s.baseUrl, s.baseUrlResolved],
    (s) => {
      if (!s.selectedId) {
        store.dispatch({ type: "detailCleared" });
        return;
      }
      if (!s.baseUrlResolved) return;
      const { selectedId: id, baseUrl } = s;
      let cancelled = false;
      store.dispatch({ type: "detailStarted" });
      Promise.all([call(baseUrl, referencePath(id)), call(baseUrl, referencePath(id, "/apa"))])
        .then(([detail, apa]) => {
          if (!cancelled) store.dispatch({ type: "detailLoaded", detail: detail as ReferenceDetail, apa: (apa as APAResponse).apa ?? "" });
        })
        .catch((error) => {
          if (!cancelled) store.dispatch({ type: "libraryError", message: failureMessage(error, DETAIL_FALLBACK) });
        })
        .finally(() => {
          if (!cancelled) store.dispatch({ type: "detailEnded" });
        });
      return () => {
        cancelled = true;
      };
    },
  );

  return {
    async copyApa() {
      const { selectedDetail, baseUrl } = store.get();
      if (!selectedDetail) return;
      const { id } = selectedDetail;
      clearTimeout(copiedTimer);
      store.dispatch({ type: "copyState", id, copyState: "reviewing" });
      try {
        const reply = (await call(baseUrl, referencePath(id, "/apa?review=true"))) as APAResponse;
        store.dispatch({ type: "apaReviewed", id, apa: reply.apa });
        await writeClipboard(reply.apa);
        store.dispatch({ type: "copyState", id, copyState: "copied" });
        copiedTimer = setTimeout(() => store.dispatch({ type: "copyState", id, copyState: "idle" }), COPIED_MS);
      } catch {
        store.dispatch({ type: "copyState", id, copyState: "error" });
      }
    },

    async deleteSelected() {
      const { selectedDetail, baseUrl } = store.get();
      if (!selectedDetail || !confirm(deleteQuestion(selectedDetail))) return;
      try {
        await call(baseUrl, referencePath(selectedDetail.id), { method: "DELETE" });
      } catch (error) {
        store.dispatch({ type: "libraryError", message: failureMessage(error, DELETE_FALLBACK) });
        return;
      }
      library.holdSelection();
      store.dispatch({ type: "deleted" });
      await library.refresh();
    },

    stop() {
      stopLoad();
      clearTimeout(copiedTimer);
    },
  };
}
