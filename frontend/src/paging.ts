// The reference list in pages: which pages cover a stretch of rows, and the window of rows fetched
// so far for one list query. A window's rows have holes where no page has arrived; a page that
// reports another total than the window's means the library changed, and the window restarts from
// that page alone.
import type { ReferenceSummary } from "./types";

export const PAGE_SIZE = 100;
// Rows fetched beyond the visible ones on either side, so that scrolling rarely meets a hole.
export const FETCH_MARGIN = 40;

export interface RowWindow {
  // The list query (filters and sort, without the page) the rows answer.
  query: string;
  // How many references match the query.
  total: number;
  rows: readonly (ReferenceSummary | undefined)[];
  // Counts the times the rows were replaced as a whole: a page fetched for an earlier epoch is stale.
  epoch: number;
}

export interface PageReply {
  page: number;
  rows: readonly ReferenceSummary[];
  total: number;
}

export const EMPTY_WINDOW: RowWindow = { query: "", total: 0, rows: [], epoch: 0 };

// `?…&limit=…&offset=…` for page `page` of the list query `query` ("" or "?…").
export function pageQuery(query: string, page: number): string {
  return `${query}${query ? "&" : "?"}limit=${PAGE_SIZE}&offset=${page * PAGE_SIZE}`;
}

// The pages holding rows first-FETCH_MARGIN … last+FETCH_MARGIN within `total` rows; page 0 at least.
export function pagesCovering(first: number, last: number, total: number): number[] {
  const from = Math.max(0, first - FETCH_MARGIN);
  const to = Math.min(Math.max(total, 1), last + FETCH_MARGIN + 1) - 1;
  const pages: number[] = [];
  for (let page = Math.floor(from / PAGE_SIZE); page * PAGE_SIZE <= to; page++) pages.push(page);
  return pages.length ? pages : [0];
}

// The pages among `pages` of which the window holds no row yet.
export function missingPages(window: RowWindow, pages: readonly number[]): number[] {
  return pages.filter((page) => page * PAGE_SIZE < window.total && window.rows[page * PAGE_SIZE] === undefined);
}

// The total a page reply stands for: its X-Total-Count, or (a backend without one) the rows up to
// the end of the page.
export function totalOf(header: string | null, page: number, rowCount: number): number {
  const total = header === null ? NaN : Number(header);
  return Number.isInteger(total) && total >= 0 ? total : page * PAGE_SIZE + rowCount;
}

function place(rows: (ReferenceSummary | undefined)[], reply: PageReply) {
  const start = reply.page * PAGE_SIZE;
  reply.rows.forEach((row, i) => {
    if (start + i < rows.length) rows[start + i] = row;
  });
}

// A new window of `replies` (pages asked for together); those that disagree with the first one's
// total are left out.
export function windowOf(query: string, replies: readonly PageReply[], epoch: number): RowWindow {
  const total = replies[0]?.total ?? 0;
  const rows: (ReferenceSummary | undefined)[] = new Array(total);
  for (const reply of replies) if (reply.total === total) place(rows, reply);
  return { query, total, rows, epoch };
}

// The window with one more page.
export function withPage(window: RowWindow, reply: PageReply): RowWindow {
  if (reply.total !== window.total) return windowOf(window.query, [reply], window.epoch + 1);
  const rows = window.rows.slice();
  place(rows, reply);
  return { ...window, rows };
}

// The first and last row index a list scrolled to `top` shows in `height` pixels, rows `stride`
// pixels apart; { first: 0, last: -1 } for no rows.
export function rowsInView(top: number, height: number, stride: number, total: number): { first: number; last: number } {
  if (total === 0) return { first: 0, last: -1 };
  const first = Math.min(total - 1, Math.max(0, Math.floor(top / stride)));
  const last = Math.min(total - 1, Math.max(first, Math.ceil((top + height) / stride) - 1));
  return { first, last };
}
