// The automatic selection. While nothing is selected the first listed reference is; an automatic
// selection goes stale once its card is not shown and the rows fetched so far no longer hold it,
// and is then replaced by the list's first entry (or dropped with an empty list). Until the list's
// first page has arrived there is no first entry to choose, and nothing changes. An explicit
// selection — a row, a queue item, a citation card, a finished import — always stays, listed or not.
import type { PageState } from "./state";

export type SelectionInputs = Pick<PageState, "rowWindow" | "selectedId" | "selectionAutomatic" | "selectedDetail">;

// The id to select automatically now ("" to drop the selection), or null to leave it as it is.
export function automaticSelection(s: SelectionInputs): string | null {
  const { rows, total } = s.rowWindow;
  const first = rows[0]?.id;
  if (s.selectedId === "") return first ?? null;
  if (!s.selectionAutomatic || s.selectedDetail !== null) return null;
  if (rows.some((r) => r?.id === s.selectedId)) return null;
  if (first === undefined && total > 0) return null;
  return first ?? "";
}
