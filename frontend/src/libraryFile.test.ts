import { describe, expect, it } from "vitest";
import { givenCard, isLibraryName, missingText, splitEntries } from "./libraryFile";
import { blankFields } from "./testReplies";
import type { LibraryEntry } from "./types";

const entry = (change: Partial<LibraryEntry>): LibraryEntry => ({
  key: "k",
  title: "",
  authors: [],
  year: null,
  ...blankFields,
  pdf: null,
  problem: "no_file",
  ...change,
});

describe("library files", () => {
  it.each([
    ["/home/me/My Library.bib", true],
    ["C:\\export\\refs.RIS", true],
    ["items.json ", true],
    ["paper.pdf", false],
    ["bib", false],
  ])("%j names a library file: %j", (path, expected) => {
    expect(isLibraryName(path)).toBe(expected);
  });

  it("gives only the fields the library fills, a year of 0 included", () => {
    expect(givenCard(entry({ title: "T", authors: ["Ng, Al"], year: 0, doi: " ", keywords: [] }))).toEqual({ title: "T", authors: ["Ng, Al"], year: 0 });
    expect(givenCard(entry({}))).toEqual({});
  });

  it("lists the entries without a PDF with their reason, one per line", () => {
    const entries = [
      entry({ key: "a", title: "Found", pdf: "/p/a.pdf", problem: null }),
      entry({ key: "b", title: "Gone", problem: "file_missing" }),
      entry({ key: "c", problem: "not_pdf" }),
    ];
    const { found, missing } = splitEntries(entries);
    expect(found.map((e) => e.key)).toEqual(["a"]);
    expect(missingText(missing)).toBe("b\tGone\t找不到檔案\nc\t\t檔案不是 PDF");
  });
});
