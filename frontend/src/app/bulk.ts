// Actions on the checked references: checking rows (one, a shift-click range — its ids asked of the
// backend when rows between its ends are not fetched — or every reference the filters match, read
// page by page), their APA reference list to the clipboard, exports of them or of the filtered list
// (a POST whose file is saved from the page, its failure told in the page), and their delete after
// one confirmation.
import { attachmentName, checkRange, clickCheck, deleteManyQuestion, exportBody, NO_CHECKS, unfetchedRange, type ExportFormat } from "../checks";
import { writeRichClipboard } from "../clipboard";
import { listQuery } from "../filters";
import { userMessage } from "../messages";
import { PAGE_SIZE } from "../paging";
import type { Store } from "../state";
import type { ReferenceSummary } from "../types";
import * as api from "../api";
import type { Library } from "./library";
import { removeReferences } from "./remove";

export const CHECK_ALL_FALLBACK = "讀取符合條件的文獻失敗";
export const RANGE_FALLBACK = "讀取勾選範圍的文獻失敗";
export const EXPORT_FALLBACK = "匯出失敗";

// Saves `file` under `name` through a link the page clicks.
function saveFile(file: Blob, name: string) {
  const url = URL.createObjectURL(file);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export interface Bulk {
  clickCheck(index: number, shift: boolean): void;
  checkAllMatching(): Promise<void>;
  clearChecks(): void;
  // Rejects when the list could not be made or written.
  copyBibliography(): Promise<void>;
  // Downloads the checked references, or the filtered list when `checkedOnly` is false; a failure
  // is shown as the library's error.
  exportReferences(format: ExportFormat, checkedOnly: boolean): Promise<void>;
  deleteChecked(): Promise<void>;
}

export function startBulk(store: Store, library: Library, confirm: (message: string) => boolean): Bulk {
  // The checked ids in the list's order as far as it is fetched, the others after them.
  const checkedIds = (): string[] => {
    const { checks, rowWindow } = store.get();
    const listed = rowWindow.rows.filter((r): r is ReferenceSummary => r !== undefined && checks.ids.has(r.id)).map((r) => r.id);
    const seen = new Set(listed);
    return [...listed, ...[...checks.ids].filter((id) => !seen.has(id))];
  };

  return {
    clickCheck(index, shift) {
      const s = store.get();
      const ends = unfetchedRange(s.checks, s.rowWindow.rows, index, shift);
      if (!ends) {
        store.dispatch({ type: "checks", checks: clickCheck(s.checks, s.rowWindow.rows, index, shift) });
        return;
      }
      const query = listQuery(s.filters, s.listSort);
      api.referenceIds(s.baseUrl, query, ends).then(
        (ids) => {
          const now = store.get();
          // A range answered after another click or for another list is dropped.
          if (now.checks !== s.checks || listQuery(now.filters, now.listSort) !== query) return;
          store.dispatch({ type: "checks", checks: checkRange(s.checks, ids, ends.to, index) });
        },
        (error: unknown) => store.dispatch({ type: "libraryError", ...userMessage(error, RANGE_FALLBACK) }),
      );
    },

    async checkAllMatching() {
      const s = store.get();
      const query = listQuery(s.filters, s.listSort);
      const ids: string[] = [];
      try {
        for (let page = 0, total = Infinity; page * PAGE_SIZE < total; page++) {
          const reply = await api.referencePage(s.baseUrl, query, page);
          const rows = reply.rows;
          total = reply.total;
          ids.push(...rows.map((r) => r.id));
          if (rows.length === 0) break;
        }
      } catch (error) {
        store.dispatch({ type: "libraryError", ...userMessage(error, CHECK_ALL_FALLBACK) });
        return;
      }
      if (listQuery(store.get().filters, store.get().listSort) === query) store.dispatch({ type: "checks", checks: { ids: new Set(ids), anchor: null } });
    },

    clearChecks: () => store.dispatch({ type: "checks", checks: NO_CHECKS }),

    async copyBibliography() {
      const reply = await api.bibliography(store.get().baseUrl, checkedIds());
      await writeRichClipboard(reply.text, reply.html);
    },

    async exportReferences(format, checkedOnly) {
      const s = store.get();
      try {
        const body = exportBody(format, checkedOnly ? checkedIds() : null, listQuery(s.filters, s.listSort));
        const { file, disposition } = await api.exportReferences(s.baseUrl, body);
        saveFile(file, attachmentName(disposition, "carrel-references"));
      } catch (error) {
        store.dispatch({ type: "libraryError", ...userMessage(error, EXPORT_FALLBACK) });
      }
    },

    async deleteChecked() {
      const ids = checkedIds();
      if (ids.length === 0 || !confirm(deleteManyQuestion(ids.length))) return;
      await removeReferences(store, library, ids);
      store.dispatch({ type: "checks", checks: NO_CHECKS });
    },
  };
}
