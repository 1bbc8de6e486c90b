// Actions on the checked references: checking rows (one, a shift-click range, or every reference
// the filters match, read page by page), their APA reference list to the clipboard, exports of them
// or of the filtered list, and their delete after one confirmation.
import { clickCheck, deleteManyQuestion, exportPath, NO_CHECKS, type ExportFormat } from "../checks";
import { writeRichClipboard } from "../clipboard";
import { listQuery } from "../filters";
import { userMessage } from "../messages";
import { PAGE_SIZE, pageQuery, totalOf } from "../paging";
import type { Store } from "../state";
import type { ReferenceSummary } from "../types";
import { postJson, request } from "./http";
import type { Library } from "./library";
import { removeReferences } from "./remove";

export const CHECK_ALL_FALLBACK = "讀取符合條件的文獻失敗";

export interface Bulk {
  clickCheck(index: number, shift: boolean): void;
  checkAllMatching(): Promise<void>;
  clearChecks(): void;
  // Rejects when the list could not be made or written.
  copyBibliography(): Promise<void>;
  // Downloads the checked references, or the filtered list when `checkedOnly` is false.
  exportReferences(format: ExportFormat, checkedOnly: boolean): void;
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
      store.dispatch({ type: "checks", checks: clickCheck(s.checks, s.rowWindow.rows, index, shift) });
    },

    async checkAllMatching() {
      const s = store.get();
      const query = listQuery(s.filters, s.listSort);
      const ids: string[] = [];
      try {
        for (let page = 0, total = Infinity; page * PAGE_SIZE < total; page++) {
          const { body, headers } = await request(s.baseUrl, `/references${pageQuery(query, page)}`);
          const rows = Array.isArray(body) ? (body as ReferenceSummary[]) : [];
          total = totalOf(headers.get("X-Total-Count"), page, rows.length);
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
      const reply = (await postJson(store.get().baseUrl, "/references/bibliography", { ids: checkedIds() })) as { text: string; html: string };
      await writeRichClipboard(reply.text, reply.html);
    },

    exportReferences(format, checkedOnly) {
      const s = store.get();
      const link = document.createElement("a");
      link.href = `${s.baseUrl}${exportPath(format, checkedOnly ? checkedIds() : null, listQuery(s.filters, s.listSort))}`;
      link.download = "";
      document.body.appendChild(link);
      link.click();
      link.remove();
    },

    async deleteChecked() {
      const ids = checkedIds();
      if (ids.length === 0 || !confirm(deleteManyQuestion(ids.length))) return;
      await removeReferences(store, library, ids);
      store.dispatch({ type: "checks", checks: NO_CHECKS });
    },
  };
}
