import { describe, expect, it } from "vitest";
import { cardChange, editFormFrom } from "./cardEdit";
import type { ReferenceDetail } from "./types";

const DETAIL = {
  id: "a1",
  title: "Texting and adherence",
  authors: ["Lee A", "Chen B"],
  year: 2019,
  journal: "BMJ",
  doi: "",
  volume: "",
  issue: "",
  pages: "",
  abstract: "Line one.\nLine two.",
  keywords: ["SMS"],
  study_type: "",
  study_type_category: "rct",
  key_findings: [],
} as unknown as ReferenceDetail;

describe("card corrections", () => {
  it("opens with lists one entry a line and sends nothing when nothing changed", () => {
    const form = editFormFrom(DETAIL);
    expect([form.authors, form.year, form.key_findings]).toEqual(["Lee A\nChen B", "2019", ""]);
    expect(cardChange(form, DETAIL)).toEqual({});
  });

  it.each([
    ["authors", " Lee A \n\n Wu C\n", { authors: ["Lee A", "Wu C"] }],
    ["year", "", { year: null }],
    ["year", " 2020 ", { year: 2020 }],
    ["year", "about 2020", { year: "about 2020" }],
    ["title", "  Texting   and adherence ", {}],
    ["study_type_category", "cohort", { study_type_category: "cohort" }],
    ["key_findings", "One\nTwo", { key_findings: ["One", "Two"] }],
  ] as const)("%s typed as %j sends %j", (field, value, expected) => {
    expect(cardChange({ ...editFormFrom(DETAIL), [field]: value }, DETAIL)).toEqual(expected);
  });
});

describe("untouched text", () => {
  it("is not sent back even when the stored text has stray spaces", () => {
    const spaced = { ...DETAIL, abstract: "Ends with a space. ", journal: "BMJ  Open" } as ReferenceDetail;
    expect(cardChange(editFormFrom(spaced), spaced)).toEqual({});
  });
});
