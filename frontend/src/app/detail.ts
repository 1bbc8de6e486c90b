// The selected reference: its detail load (dropped when the selection changes), the APA review
// and copy, its corrections, its card asked of the model again, its stored PDF handed to the
// desktop, and the delete with its confirmation.
import { openLibraryFile } from "../bridge";
import { writeClipboard } from "../clipboard";
import { userMessage } from "../messages";
import type { Store } from "../state";
import * as api from "../api";
import type { CardFields, ReferenceDetail } from "../types";
import type { Library } from "./library";
import { deleteQuestion, removeReferences } from "./remove";
import { watch } from "./watch";

export const DETAIL_FALLBACK = "讀取文獻詳情失敗";
export const COPIED_MS = 1800;
export const OPEN_FALLBACK = "無法開啟 PDF";
export const REGENERATE_FALLBACK = "重新產生資訊卡失敗";

export interface Detail {
  copyApa(): Promise<void>;
  deleteSelected(): Promise<void>;
  // Sends a correction of the shown reference; rejects with the backend's failure. On success the
  // card, its APA text, the list and the facets are read again.
  saveCorrections(change: Partial<CardFields>): Promise<void>;
  // Asks the model for the shown reference's card again (corrected fields stay); on success the
  // card, its APA text, the list and the facets are read again, on failure the page says why.
  regenerateCard(): Promise<void>;
  // Opens the shown reference's PDF, or its folder, in the desktop's own programs.
  openPdf(folder: boolean): Promise<void>;
  stop(): void;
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
      Promise.all([api.reference(baseUrl, id), api.apa(baseUrl, id)])
        .then(([detail, apa]) => {
          if (!cancelled) store.dispatch({ type: "detailLoaded", detail, apa });
        })
        .catch((error) => {
          if (!cancelled) store.dispatch({ type: "libraryError", ...userMessage(error, DETAIL_FALLBACK) });
        })
        .finally(() => {
          if (!cancelled) store.dispatch({ type: "detailEnded" });
        });
      return () => {
        cancelled = true;
      };
    },
  );

  // Sends a change of reference `id` and shows the detail it answers, with its APA text read again.
  const showChanged = async (id: string, change: (baseUrl: string) => Promise<ReferenceDetail>) => {
    const { baseUrl } = store.get();
    const detail = await change(baseUrl);
    const apa = await api.apa(baseUrl, id).catch(() => store.get().apaText);
    if (store.get().selectedId === id) store.dispatch({ type: "detailLoaded", detail, apa });
    await library.refresh();
  };

  return {
    async copyApa() {
      const { selectedDetail, baseUrl } = store.get();
      if (!selectedDetail) return;
      const { id } = selectedDetail;
      clearTimeout(copiedTimer);
      store.dispatch({ type: "copyState", id, copyState: "reviewing" });
      try {
        const apa = await api.apa(baseUrl, id, true);
        store.dispatch({ type: "apaReviewed", id, apa });
        await writeClipboard(apa);
        store.dispatch({ type: "copyState", id, copyState: "copied" });
        copiedTimer = setTimeout(() => store.dispatch({ type: "copyState", id, copyState: "idle" }), COPIED_MS);
      } catch {
        store.dispatch({ type: "copyState", id, copyState: "error" });
      }
    },

    async deleteSelected() {
      const { selectedDetail } = store.get();
      if (!selectedDetail || !confirm(deleteQuestion(selectedDetail.title || selectedDetail.id))) return;
      await removeReferences(store, library, [selectedDetail.id]);
    },

    async saveCorrections(change) {
      const { selectedDetail } = store.get();
      if (selectedDetail) await showChanged(selectedDetail.id, (baseUrl) => api.correctReference(baseUrl, selectedDetail.id, change));
    },

    async regenerateCard() {
      const { selectedDetail } = store.get();
      if (!selectedDetail) return;
      try {
        await showChanged(selectedDetail.id, (baseUrl) => api.regenerateCard(baseUrl, selectedDetail.id));
      } catch (error) {
        store.dispatch({ type: "libraryError", ...userMessage(error, REGENERATE_FALLBACK) });
      }
    },

    async openPdf(folder) {
      const path = store.get().selectedDetail?.pdf_path;
      if (!path) return;
      try {
        await openLibraryFile(path, folder);
      } catch (error) {
        store.dispatch({ type: "libraryError", ...userMessage(error, OPEN_FALLBACK) });
      }
    },

    stop() {
      stopLoad();
      clearTimeout(copiedTimer);
    },
  };
}
