// The list's checked references (for bibliographies, exports and deletes): a click toggles one row,
// a shift-click sets every row from the last clicked one to it as the clicked one becomes — from
// the rows fetched, or from the ids the backend names when rows between the two are not fetched.
// Also the export request for the checked references or the list's filters.
import type { ReferenceSummary } from "./types";

export interface Checks {
  ids: ReadonlySet<string>;
  // The row last clicked: one end of a shift-click's range.
  anchor: number | null;
}

export const NO_CHECKS: Checks = { ids: new Set(), anchor: null };

// `ids` (a range) set as the row `clicked`, at `index`, becomes: checked unless it was.
export function checkRange(checks: Checks, ids: readonly string[], clicked: string, index: number): Checks {
  const on = !checks.ids.has(clicked);
  const next = new Set(checks.ids);
  for (const id of ids) {
    if (on) next.add(id);
    else next.delete(id);
  }
  return { ids: next, anchor: index };
}

function rangeOf(checks: Checks, index: number, shift: boolean): [number, number] {
  return shift && checks.anchor !== null ? [Math.min(checks.anchor, index), Math.max(checks.anchor, index)] : [index, index];
}

// A click on row `index`, over the rows fetched (a range skips those not fetched).
export function clickCheck(checks: Checks, rows: readonly (ReferenceSummary | undefined)[], index: number, shift: boolean): Checks {
  const row = rows[index];
  if (!row) return checks;
  const [from, to] = rangeOf(checks, index, shift);
  const ids: string[] = [];
  for (let i = from; i <= to; i++) {
    const id = rows[i]?.id;
    if (id !== undefined) ids.push(id);
  }
  return checkRange(checks, ids, row.id, index);
}

// The ids of the two ends of a shift-click's range that holds rows not fetched, for the backend to
// name the rows between; null when the fetched rows hold the whole range (or an end is not fetched).
export function unfetchedRange(checks: Checks, rows: readonly (ReferenceSummary | undefined)[], index: number, shift: boolean): { from: string; to: string } | null {
  const [first, last] = rangeOf(checks, index, shift);
  const from = checks.anchor === null ? undefined : rows[checks.anchor]?.id;
  const to = rows[index]?.id;
  if (first === last || from === undefined || to === undefined) return null;
  for (let i = first; i <= last; i++) if (rows[i] === undefined) return { from, to };
  return null;
}

export type ExportFormat = "bibtex" | "ris" | "csl-json";
export const EXPORT_FORMATS: { format: ExportFormat; label: string }[] = [
  { format: "bibtex", label: "BibTeX" },
  { format: "ris", label: "RIS" },
  { format: "csl-json", label: "CSL-JSON" },
];

// The body of POST /references/export for the given ids, or (with none) for the list query ("" or "?…").
export function exportBody(format: ExportFormat, ids: readonly string[] | null, listQuery: string): Record<string, unknown> {
  if (ids) return { format, ids };
  return { ...Object.fromEntries(new URLSearchParams(listQuery.replace(/^\?/, ""))), format };
}

// The file name a Content-Disposition header gives, or `fallback`.
export function attachmentName(header: string | null, fallback: string): string {
  const name = /filename="([^"]+)"/.exec(header ?? "")?.[1];
  return name ?? fallback;
}

export function deleteManyQuestion(count: number): string {
  return `刪除 ${count} 篇文獻？`;
}
