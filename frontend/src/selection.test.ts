import { describe, expect, it } from "vitest";
import { automaticSelection, type SelectionInputs } from "./selection";
import type { ReferenceDetail, ReferenceSummary } from "./types";

const listOf = (...ids: string[]) => ids.map((id) => ({ id }) as ReferenceSummary);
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
  ] as [string, string, boolean, ReferenceDetail | null, string[], string | null][])("%s", (_, selectedId, selectionAutomatic, selectedDetail, ids, expected) => {
    const inputs: SelectionInputs = { selectedId, selectionAutomatic, selectedDetail, referenceList: listOf(...ids) };
    expect(automaticSelection(inputs)).toBe(expected);
  });
});
