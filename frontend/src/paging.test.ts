import { describe, expect, it } from "vitest";
import { EMPTY_WINDOW, missingPages, pageQuery, pagesCovering, rowsInView, totalOf, windowOf, withPage } from "./paging";
import type { ReferenceSummary } from "./types";

// `count` rows named by their index from `from`.
const rows = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ id: `r${from + i}` }) as ReferenceSummary);
const ids = (list: readonly (ReferenceSummary | undefined)[]) => list.map((r) => r?.id);

describe("pages of the list", () => {
  it.each([
    ["the top of a long list", 0, 5, 4000, [0]],
    ["rows near a page's end reach into the next", 70, 75, 4000, [0, 1]],
    ["the margin reaches back into the page before", 230, 240, 4000, [1, 2]],
    ["nothing past the last row", 3990, 3999, 4000, [39]],
    ["an empty list asks for its first page", 0, -1, 0, [0]],
    ["an unknown total asks for every covered page", 150, 155, Infinity, [1]],
  ])("%s", (_, first, last, total, pages) => {
    expect(pagesCovering(first, last, total)).toEqual(pages);
  });

  it("asks for a page of the list query", () => {
    expect(pageQuery("", 0)).toBe("?limit=100&offset=0");
    expect(pageQuery("?q=heart&sort=year", 3)).toBe("?q=heart&sort=year&limit=100&offset=300");
  });

  it("takes the total from X-Total-Count, or from the rows when the header is missing or bad", () => {
    expect(totalOf("4000", 2, 100)).toBe(4000);
    expect(totalOf("0", 0, 0)).toBe(0);
    expect(totalOf(null, 0, 3)).toBe(3);
    expect(totalOf("many", 1, 20)).toBe(120);
    expect(totalOf("-1", 0, 5)).toBe(5);
  });

  it.each([
    ["the top", 0, 500, { first: 0, last: 2 }],
    ["partly shown rows count", 190, 300, { first: 1, last: 2 }],
    ["not past the last row", 900, 2000, { first: 4, last: 4 }],
  ])("rows in view at %s", (_, top, height, range) => {
    expect(rowsInView(top, height, 186, 5)).toEqual(range);
  });
  it("an empty list shows no rows", () => expect(rowsInView(0, 500, 186, 0)).toEqual({ first: 0, last: -1 }));
});

describe("the window of fetched rows", () => {
  it("places pages at their offsets and fills the holes as pages arrive", () => {
    let w = windowOf("?sort=year", [{ page: 2, rows: rows(200, 100), total: 250 }], 1);
    expect([w.total, w.rows.length, w.rows[199], w.rows[200]?.id, w.epoch]).toEqual([250, 250, undefined, "r200", 1]);
    expect(missingPages(w, [0, 1, 2, 3])).toEqual([0, 1]);
    w = withPage(w, { page: 0, rows: rows(0, 100), total: 250 });
    expect(missingPages(w, [0, 1, 2])).toEqual([1]);
    expect([w.rows[99]?.id, w.rows[100], w.rows[200]?.id]).toEqual(["r99", undefined, "r200"]);
    expect(w.epoch).toBe(1);
  });

  it("restarts from the page alone when the library changed under it", () => {
    const w = windowOf("", [{ page: 0, rows: rows(0, 100), total: 300 }], 4);
    const next = withPage(w, { page: 1, rows: rows(101, 100), total: 301 });
    expect([next.total, next.epoch, next.rows[0], next.rows[100]?.id]).toEqual([301, 5, undefined, "r101"]);
  });

  it("keeps out pages asked together that disagree on the total", () => {
    const w = windowOf("", [{ page: 0, rows: rows(0, 100), total: 150 }, { page: 1, rows: rows(99, 52), total: 151 }], 1);
    expect([w.total, w.rows[100]]).toEqual([150, undefined]);
  });

  it("keeps no rows past the total (a backend that ignores the page size)", () => {
    const w = windowOf("", [{ page: 0, rows: rows(0, 3), total: 2 }], 1);
    expect(ids(w.rows)).toEqual(["r0", "r1"]);
    expect(missingPages(EMPTY_WINDOW, [0])).toEqual([]);
  });
});
