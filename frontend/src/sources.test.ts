import { describe, expect, it } from "vitest";
import { answerParts, citationSource, hitTarget, pageLabel, unfoundQuotes } from "./sources";
import type { ChatCitation, ChatSource } from "./types";

function source(n: number, referenceId: string, place: Partial<ChatSource> = {}): ChatSource {
  return { reference_id: referenceId, title: `T${referenceId}`, authors: [], year: null, score: 1, snippet: "", chunk_index: n, source_number: n, text: "", ...place };
}

describe("pageLabel", () => {
  it.each([
    [{ page_start: 5, page_end: 5 }, "p. 5"],
    [{ page_start: 5, page_end: 6 }, "pp. 5–6"],
    [{ page_start: 5, page_end: null }, "p. 5"],
    [{ page_start: null, page_end: null }, ""],
    [{}, ""],
  ])("%j reads %j", (place, label) => {
    expect(pageLabel(place)).toBe(label);
  });
});

describe("answer markers", () => {
  const sources = [source(1, "a"), source(2, "b"), source(3, "a")];

  it("links markers that name a source and leaves other numbers as text", () => {
    const parts = answerParts("Adherence rose [1][3]; see [7] and [2].", sources);
    expect(parts.map((p) => [p.text, p.source?.source_number ?? null])).toEqual([
      ["Adherence rose ", null],
      ["[1]", 1],
      ["[3]", 3],
      ["; see [7] and ", null],
      ["[2]", 2],
      [".", null],
    ]);
  });

  it("gives a citation card its reference's first cited source", () => {
    const citation = { reference_id: "a" } as ChatCitation;
    expect(citationSource(citation, "First [3], then [1].", sources)?.source_number).toBe(3);
    expect(citationSource(citation, "Only [2].", sources)).toBeNull();
  });
});

describe("hitTarget", () => {
  const text = "𝛼 Patients received a text message.";

  it("opens at the first page with the span's passage, counted in code points", () => {
    expect(hitTarget(source(1, "a", { text, page_start: 5, page_end: 6, match_start: 2, match_end: 19 }))).toEqual({
      referenceId: "a",
      title: "Ta",
      page: 5,
      lastPage: 6,
      passage: "Patients received",
    });
  });

  it("looks for the whole text when the span is unknown, and marks nothing when the pages are", () => {
    expect(hitTarget(source(1, "a", { text, page_start: 3, page_end: null })).passage).toBe(text);
    expect(hitTarget(source(1, "a", { text, page_start: null, match_start: 2, match_end: 9 }))).toMatchObject({ page: 1, passage: "" });
  });
});

it("treats a quote as unverified unless it says it was found", () => {
  const quotes = [
    { text: "found", source: 1, found: true },
    { text: "invented", source: null, found: false },
  ];
  expect(unfoundQuotes(quotes).map((q) => q.text)).toEqual(["invented"]);
  expect(unfoundQuotes(undefined)).toEqual([]);
});
