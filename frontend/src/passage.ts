// Finding a passage of the stored text in a PDF's own text items (as pdf.js reads them), to mark
// it in the reader. Both sides are compared after normalisation: NFKC (so ligatures such as "ﬁ"
// become "fi"), lower case, no whitespace at all, and no hyphen at a line end ("infor- mation"
// reads "information"). A passage counts as found only when at least MIN_FOUND of its characters
// appear, in order, in the stretch of the pages it is aligned to; a wrong mark is worse than none.

export const MIN_FOUND = 0.8;

// One text item of a page: its text, and whether a line ends after it.
export interface TextItem {
  str: string;
  hasEOL?: boolean;
}

export interface PageText {
  page: number;
  items: readonly TextItem[];
}

// Part of one item to mark: UTF-16 offsets into the item's `str`, end exclusive.
export interface ItemSpan {
  page: number;
  item: number;
  start: number;
  end: number;
}

// Where one normalised character came from.
interface Origin {
  page: number;
  item: number;
  start: number;
  end: number;
}

interface Normalised {
  chars: string[];
  origins: Origin[];
}

const SPACE = /\s/u;
const HYPHENS = new Set(["-", "\u2010", "\u2011"]);
const SOFT_HYPHEN = "\u00ad";
const LETTER = /\p{L}/u;

// Normalises a run of pieces (text with its origin); a line end between pieces is whitespace.
function normalise(pieces: readonly { text: string; page: number; item: number; eol: boolean }[]): Normalised {
  const raw: { char: string; origin: Origin }[] = [];
  for (const piece of pieces) {
    let offset = 0;
    for (const char of piece.text) {
      raw.push({ char, origin: { page: piece.page, item: piece.item, start: offset, end: offset + char.length } });
      offset += char.length;
    }
    if (piece.eol) raw.push({ char: "\n", origin: { page: piece.page, item: piece.item, start: offset, end: offset } });
  }
  const out: Normalised = { chars: [], origins: [] };
  for (let i = 0; i < raw.length; i++) {
    const { char, origin } = raw[i];
    if (char === SOFT_HYPHEN || SPACE.test(char)) continue;
    if (HYPHENS.has(char) && i > 0 && LETTER.test(raw[i - 1].char) && i + 1 < raw.length && SPACE.test(raw[i + 1].char)) continue;
    for (const c of char.normalize("NFKC").toLowerCase()) {
      if (SPACE.test(c)) continue;
      out.chars.push(c);
      out.origins.push(origin);
    }
  }
  return out;
}

// The lowest edit distance of `needle` against any stretch of `hay` ending at each position:
// returns the position (exclusive) where the best stretch ends.
function bestEnd(needle: readonly string[], hay: readonly string[]): number {
  const n = needle.length;
  let column = new Int32Array(n + 1);
  let next = new Int32Array(n + 1);
  for (let i = 0; i <= n; i++) column[i] = i;
  let best = column[n];
  let end = 0;
  for (let j = 1; j <= hay.length; j++) {
    next[0] = 0;
    const h = hay[j - 1];
    for (let i = 1; i <= n; i++) {
      const swap = column[i - 1] + (needle[i - 1] === h ? 0 : 1);
      next[i] = Math.min(swap, column[i] + 1, next[i - 1] + 1);
    }
    [column, next] = [next, column];
    if (column[n] < best) {
      best = column[n];
      end = j;
    }
  }
  return end;
}

// The length of the longest common subsequence: the passage's characters found in order.
function commonLength(a: readonly string[], b: readonly string[]): number {
  let row = new Int32Array(b.length + 1);
  let next = new Int32Array(b.length + 1);
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) next[j] = a[i - 1] === b[j - 1] ? row[j - 1] + 1 : Math.max(row[j], next[j - 1]);
    [row, next] = [next, row];
  }
  return row[b.length];
}

function indexOfRun(hay: readonly string[], needle: readonly string[]): number {
  const text = hay.join("");
  const at = text.indexOf(needle.join(""));
  if (at < 0) return -1;
  // Characters are single code points after normalisation, but may be two UTF-16 units.
  return Array.from(text.slice(0, at)).length;
}

// The stretch [start, end) of the normalised pages that holds the passage, or null.
function locate(needle: readonly string[], hay: readonly string[]): [number, number] | null {
  if (needle.length === 0 || hay.length === 0) return null;
  const exact = indexOfRun(hay, needle);
  if (exact >= 0) return [exact, exact + needle.length];
  const end = bestEnd(needle, hay);
  if (end === 0) return null;
  const before = hay.slice(0, end).reverse();
  const start = end - bestEnd([...needle].reverse(), before);
  if (commonLength(needle, hay.slice(start, end)) < MIN_FOUND * needle.length) return null;
  return [start, end];
}

function lengthOf(pages: readonly PageText[], span: ItemSpan): number {
  return pages.find((p) => p.page === span.page)?.items[span.item]?.str.length ?? span.end;
}

// The parts of the pages' items to mark for `passage`; empty when it is not convincingly there.
export function findPassage(passage: string, pages: readonly PageText[]): ItemSpan[] {
  const needle = normalise([{ text: passage, page: 0, item: 0, eol: false }]).chars;
  const hay = normalise(pages.flatMap(({ page, items }) => items.map((it, item) => ({ text: it.str, page, item, eol: it.hasEOL === true }))));
  const found = locate(needle, hay.chars);
  if (!found) return [];
  // Items inside the stretch are marked whole; the first from the passage's first character, the
  // last up to its last one.
  const spans: ItemSpan[] = [];
  for (let k = found[0]; k < found[1]; k++) {
    const { page, item, start, end } = hay.origins[k];
    const last = spans[spans.length - 1];
    if (last && last.page === page && last.item === item) {
      last.end = end;
      continue;
    }
    if (last) last.end = lengthOf(pages, last);
    spans.push({ page, item, start: last ? 0 : start, end });
  }
  return spans;
}

// The characters [start, end) of `text` counted in code points, as the backend counts them.
export function codePointSlice(text: string, start: number, end: number): string {
  return Array.from(text).slice(start, end).join("");
}
