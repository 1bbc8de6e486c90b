// The list's checked references (for bibliographies, exports and deletes): a click toggles one row,
// a shift-click sets every fetched row from the last clicked one to it as the clicked one becomes.
// Also the export address for the checked references or the list's filters.
import type { ReferenceSummary } from "./types";

export interface Checks {
  ids: ReadonlySet<string>;
  // The row last clicked: one end of a shift-click's range.
  anchor: number | null;
}

export const NO_CHECKS: Checks = { ids: new Set(), anchor: null };

export function clickCheck(checks: Checks, rows: readonly (ReferenceSummary | undefined)[], index: number, shift: boolean): Checks {
  const row = rows[index];
  if (!row) return checks;
  const on = !checks.ids.has(row.id);
  const ids = new Set(checks.ids);
  const [from, to] = shift && checks.anchor !== null ? [Math.min(checks.anchor, index), Math.max(checks.anchor, index)] : [index, index];
  for (let i = from; i <= to; i++) {
    const id = rows[i]?.id;
    if (id === undefined) continue;
    if (on) ids.add(id);
    else ids.delete(id);
  }
  return { ids, anchor: index };
}

export type ExportFormat = "bibtex" | "ris" | "csl-json";
export const EXPORT_FORMATS: { format: ExportFormat; label: string }[] = [
  { format: "bibtex", label: "BibTeX" },
  { format: "ris", label: "RIS" },
  { format: "csl-json", label: "CSL-JSON" },
];

// GET /references/export for the given ids, or (with none) for the list query ("" or "?…").
export function exportPath(format: ExportFormat, ids: readonly string[] | null, listQuery: string): string {
  const params = new URLSearchParams(ids ? undefined : listQuery.replace(/^\?/, ""));
  params.set("format", format);
  if (ids) params.set("ids", ids.join(","));
  return `/references/export?${params.toString()}`;
}

export function deleteManyQuestion(count: number): string {
  return `刪除 ${count} 篇文獻？`;
}
