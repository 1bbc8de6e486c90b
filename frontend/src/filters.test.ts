import { describe, expect, it } from "vitest";
import { EMPTY_FILTERS, chatRequest, hasAnyFilter, libraryCount, listQuery, yearsReversed, type Filters } from "./filters";
import { reversed, sortBy, type ListSort } from "./listSort";

const f = (change: Partial<Filters>): Filters => ({ ...EMPTY_FILTERS, ...change });

describe("list query", () => {
  it.each([
    [{}, ""],
    [{ q: "   " }, ""],
    [{ q: "  heart failure " }, "?q=heart+failure"],
    [
      { study_type: "rct", tag: "心臟", year_max: "2010", year_min: "2020", author: "Lee & Chen", q: "a" },
      "?q=a&author=Lee+%26+Chen&year_min=2020&year_max=2010&tag=%E5%BF%83%E8%87%9F&study_type=rct",
    ],
  ])("filters %j give %j", (change, query) => {
    expect(listQuery(f(change))).toBe(query);
  });
});

describe("list query with a sort order", () => {
  it.each([
    [{ key: "added", order: "desc" }, "?q=a"],
    [{ key: "added", order: "asc" }, "?q=a&order=asc"],
    [{ key: "year", order: "desc" }, "?q=a&sort=year"],
    [{ key: "title", order: "asc" }, "?q=a&sort=title"],
    [{ key: "first_author", order: "desc" }, "?q=a&sort=first_author&order=desc"],
  ] as [ListSort, string][])("%j gives %s", (sort, query) => {
    expect(listQuery(f({ q: "a" }), sort)).toBe(query);
  });

  it("a new key starts from its own direction; the toggle reverses it", () => {
    expect(sortBy("title")).toEqual({ key: "title", order: "asc" });
    expect(sortBy("year")).toEqual({ key: "year", order: "desc" });
    expect(reversed(sortBy("first_author"))).toEqual({ key: "first_author", order: "desc" });
  });
});

describe("chat request", () => {
  const thread = Array.from({ length: 10 }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? "assistant" : "user",
    content: `c${i}`,
    citations: [],
  }));

  it("sends the trimmed question, no history first, top_k 10 and no filters", () => {
    expect(chatRequest("  why? ", [], EMPTY_FILTERS)).toEqual({ question: "why?", history: [], top_k: 10, filters: {} });
  });

  it("keeps the last eight messages, reduced to role and content", () => {
    const { history } = chatRequest("q", thread, EMPTY_FILTERS);
    expect(history).toHaveLength(8);
    expect(history[0]).toEqual({ role: "user", content: "c2" });
    expect(history[7]).toEqual({ role: "assistant", content: "c9" });
  });

  it("sends only the set filters and never the search text", () => {
    const { filters } = chatRequest("q", [], f({ q: "ignored", author: "Lee", year_min: "2019" }));
    expect(filters).toEqual({ author: "Lee", year_min: "2019" });
  });
});

describe("what the filters leave", () => {
  it.each([
    [{}, false, false],
    [{ q: "  " }, false, false],
    [{ q: "heart" }, true, false],
    [{ year_min: "2019", year_max: "2019" }, true, false],
    [{ year_min: "2021", year_max: "2019" }, true, true],
    [{ year_min: "999", year_max: "2019" }, true, false],
    [{ year_min: "2021" }, true, false],
  ])("filters %j: narrowed %s, years reversed %s", (change, narrowed, reversedYears) => {
    expect([hasAnyFilter(f(change)), yearsReversed(f(change))]).toEqual([narrowed, reversedYears]);
  });

  it("counts the whole library from its study types", () => {
    const facets = { authors: [{ name: "A", count: 9 }], years: [{ year: 2020, count: 2 }], keywords: [], study_types: [{ name: "rct", count: 2 }, { name: "other", count: 3 }] };
    expect(libraryCount(facets)).toBe(5);
  });
});
