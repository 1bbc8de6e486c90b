import { describe, expect, it } from "vitest";
import { NO_CHECKS, clickCheck, exportPath, type Checks } from "./checks";
import type { ReferenceSummary } from "./types";

const rows = ["a", "b", undefined, "d", "e"].map((id) => (id ? ({ id } as ReferenceSummary) : undefined));
const ids = (c: Checks) => [...c.ids].sort();
const clicks = (...steps: [number, boolean][]) => steps.reduce((c, [i, shift]) => clickCheck(c, rows, i, shift), NO_CHECKS);

describe("checked rows", () => {
  it.each([
    ["one click checks a row", [[1, false]], ["b"]],
    ["a second click unchecks it", [[1, false], [1, false]], []],
    ["shift-click checks the range, skipping rows not fetched", [[0, false], [4, true]], ["a", "b", "d", "e"]],
    ["a range upwards", [[3, false], [1, true]], ["b", "d"]],
    ["shift-click on a checked row unchecks the range", [[0, false], [3, true], [1, false], [3, true]], ["a"]],
    ["shift without an earlier click acts as a click", [[3, true]], ["d"]],
    ["a row not fetched changes nothing", [[2, false]], []],
  ] as const)("%s", (_, steps, expected) => {
    expect(ids(clicks(...(steps as unknown as [number, boolean][])))).toEqual(expected);
  });
});

describe("export address", () => {
  it("names the checked ids, or else carries the list's filters and sort", () => {
    expect(exportPath("ris", ["a", "b"], "?q=x")).toBe("/references/export?format=ris&ids=a%2Cb");
    expect(exportPath("bibtex", null, "?q=heart+rate&year_min=2019&sort=year")).toBe("/references/export?q=heart+rate&year_min=2019&sort=year&format=bibtex");
    expect(exportPath("csl-json", null, "")).toBe("/references/export?format=csl-json");
  });
});
