import { describe, expect, it } from "vitest";
import { NO_CHECKS, attachmentName, checkRange, clickCheck, exportBody, unfetchedRange, type Checks } from "./checks";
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

describe("a range over rows not fetched", () => {
  const after = (...steps: [number, boolean][]) => clicks(...steps);
  it.each([
    ["across a row not fetched: its ends", after([0, false]), 4, true, { from: "a", to: "e" }],
    ["upwards", after([4, false]), 1, true, { from: "e", to: "b" }],
    ["within fetched rows: none", after([3, false]), 4, true, null],
    ["without shift: none", after([0, false]), 4, false, null],
    ["without an earlier click: none", NO_CHECKS, 4, true, null],
  ] as const)("%s", (_, checks, index, shift, expected) => {
    expect(unfetchedRange(checks, rows, index, shift)).toEqual(expected);
  });

  it("sets the backend's ids as the clicked row becomes", () => {
    const on = checkRange(clicks([0, false]), ["a", "b", "c", "d", "e"], "e", 4);
    expect(ids(on)).toEqual(["a", "b", "c", "d", "e"]);
    expect(on.anchor).toBe(4);
    expect(ids(checkRange(on, ["c", "d"], "d", 3))).toEqual(["a", "b", "e"]);
  });
});

describe("export request", () => {
  it("names the checked ids, or else carries the list's filters and sort", () => {
    expect(exportBody("ris", ["a", "b"], "?q=x")).toEqual({ format: "ris", ids: ["a", "b"] });
    expect(exportBody("bibtex", null, "?q=heart+rate&year_min=2019&sort=year")).toEqual({ q: "heart rate", year_min: "2019", sort: "year", format: "bibtex" });
    expect(exportBody("csl-json", null, "")).toEqual({ format: "csl-json" });
  });

  it("saves under the file name the backend gives", () => {
    expect(attachmentName('attachment; filename="carrel-references.ris"', "x")).toBe("carrel-references.ris");
    expect(attachmentName(null, "x")).toBe("x");
  });
});
