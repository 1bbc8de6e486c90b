import { describe, expect, it } from "vitest";
import { codePointSlice, findPassage, type PageText } from "./passage";

// Two pages as pdf.js gives them: items split inside lines, lines ended by hasEOL.
const PAGES: PageText[] = [
  {
    page: 4,
    items: [
      { str: "Methods", hasEOL: true },
      { str: "Patients received ", hasEOL: false },
      { str: "a text message every morning.", hasEOL: true },
    ],
  },
  {
    page: 5,
    items: [
      { str: "Results", hasEOL: true },
      { str: "Adherence improved with the infor-", hasEOL: true },
      { str: "mation service in 68 % of the ", hasEOL: false },
      { str: "patients, and the eﬀect lasted", hasEOL: true },
      { str: "twelve months.", hasEOL: true },
    ],
  },
];

// The marked text, item by item, as "page:text".
function marked(passage: string): string[] {
  return findPassage(passage, PAGES).map(({ page, item, start, end }) => `${page}:${PAGES.find((p) => p.page === page)!.items[item].str.slice(start, end)}`);
}

describe("findPassage", () => {
  it.each([
    ["exact, across two items", "Patients received a text message", ["4:Patients received ", "4:a text message"]],
    ["whitespace differs", "Patients   received\na  text\tmessage", ["4:Patients received ", "4:a text message"]],
    ["a word broken at the line end", "improved with the information service", ["5:improved with the infor-", "5:mation service"]],
    ["a hyphen kept in the stored text", "with the infor- mation service", ["5:with the infor-", "5:mation service"]],
    ["a ligature on the page, plain letters in the passage", "the effect lasted twelve", ["5:the eﬀect lasted", "5:twelve"]],
    ["case and width (NFKC)", "ＡＤＨＥＲＥＮＣＥ improved", ["5:Adherence improved"]],
    ["across a page break", "every morning. Results Adherence", ["4:every morning.", "5:Results", "5:Adherence"]],
  ])("marks %s", (_, passage, expected) => {
    expect(marked(passage)).toEqual(expected);
  });

  it("marks a passage with a few characters wrong, over the stretch it matches", () => {
    // One word differs (OCR-like noise), well above the threshold.
    expect(marked("Adherence improved with the infornation service in 68 % of the patients")).toEqual([
      "5:Adherence improved with the infor-",
      "5:mation service in 68 % of the ",
      "5:patients",
    ]);
  });

  it.each([
    ["a passage that is not there", "Blood pressure fell by ten millimetres of mercury in the control group"],
    ["half of it there, half not (below the threshold)", "Adherence improved with the information service; nausea and headache were the common complaints"],
    ["an empty passage", "   "],
  ])("marks nothing for %s", (_, passage) => {
    expect(findPassage(passage, PAGES)).toEqual([]);
  });

  it("marks nothing on pages without text", () => {
    expect(findPassage("anything", [{ page: 1, items: [] }])).toEqual([]);
  });
});

describe("codePointSlice", () => {
  it("counts characters outside the BMP as one", () => {
    expect(codePointSlice("a𝛼b中文c", 1, 4)).toBe("𝛼b中");
  });
});
