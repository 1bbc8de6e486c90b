// The automatic selection. While nothing is selected the first listed reference is; an automatic
// selection goes stale once its card is not shown and the list no longer holds it, and is then
// replaced by the list's first entry (or dropped with an empty list). An explicit selection — a
// row, a queue item, a citation card, a finished import — always stays, listed or not.
import type { PageState } from "./state";

export type SelectionInputs = Pick<PageState, "referenceList" | "selectedId" | "selectionAutomatic" | "selectedDetail">;

// The id to select automatically now ("" to drop the selection), or null to leave it as it is.
export function automaticSelection(s: SelectionInputs): string | null {
  const first = s.referenceList[0]?.id;
  if (s.selectedId === "") return first ?? null;
  if (!s.selectionAutomatic || s.selectedDetail !== null) return null;
  if (s.referenceList.some((r) => r.id === s.selectedId)) return null;
  return first ?? "";
}
