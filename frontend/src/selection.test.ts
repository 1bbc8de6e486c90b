import { describe, expect, it } from "vitest";
import { automaticSelection, type SelectionInputs } from "./selection";
import { windowOf } from "./paging";
import type { ReferenceDetail, ReferenceSummary } from "./types";

// A window of the first page holding `ids`; "-" as the first id: that page has not arrived, and
// the second page holds the rest.
const windowFor = (ids: string[]) => {
  const rows = ids.filter((id) => id !== "-").map((id) => ({ id }) as ReferenceSummary);
  if (ids[0] !== "-") return windowOf("", [{ page: 0, rows, total: rows.length }], 1);
  return windowOf("", [{ page: 1, rows, total: 100 + rows.length }], 1);
};
const card = { id: "x" } as ReferenceDetail;

describe("automatic selection", () => {
  it.each([
    ["nothing selected takes the first listed", "", false, null, ["a", "b"], "a"],
    ["nothing selected with an empty list stays so", "", false, null, [], null],
    ["an explicit selection outside an empty list stays before its card arrives", "x", false, null, [], null],
    ["an explicit selection outside the list stays", "x", false, null, ["a"], null],
    ["an automatic selection with its card shown stays when the list empties", "x", true, card, [], null],
    ["an automatic selection still listed stays before its card arrives", "x", true, null, ["a", "x"], null],
    ["a stale automatic selection is dropped with an empty list", "x", true, null, [], ""],
    ["a stale automatic selection moves to the first listed", "x", true, null, ["a"], "a"],
    ["nothing selected waits for the first page", "", false, null, ["-", "b"], null],
    ["an automatic selection in a later page stays", "x", true, null, ["-", "x"], null],
    ["a stale automatic selection waits for the first page", "x", true, null, ["-", "b"], null],
  ] as [string, string, boolean, ReferenceDetail | null, string[], string | null][])("%s", (_, selectedId, selectionAutomatic, selectedDetail, ids, expected) => {
    const inputs: SelectionInputs = { selectedId, selectionAutomatic, selectedDetail, rowWindow: windowFor(ids) };
    expect(automaticSelection(inputs)).toBe(expected);
  });
});
