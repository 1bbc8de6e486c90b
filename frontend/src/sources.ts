// A chat answer's sources as the page shows them: their pages, the answer's [n] markers as links
// to the sources they cite, the source behind each citation card, and where the reader opens for
// a source or a search hit.
import { codePointSlice } from "./passage";
import type { ChatCitation, ChatQuote, ChatSource, HitPlace } from "./types";

// "p. 5", "pp. 5–6", or "" when the pages are unknown.
export function pageLabel({ page_start: start, page_end: end }: HitPlace): string {
  if (start === null || start === undefined) return "";
  return end === null || end === undefined || end === start ? `p. ${start}` : `pp. ${start}–${end}`;
}

// A piece of the answer's text; a marker that cites a source carries it.
export interface AnswerPart {
  text: string;
  source?: ChatSource;
}

const MARKER = /\[(\d+)\]/g;

function bySourceNumber(sources: readonly ChatSource[]): Map<number, ChatSource> {
  return new Map(sources.map((s) => [s.source_number, s]));
}

// The answer cut at its markers; a marker with no source stays plain text.
export function answerParts(answer: string, sources: readonly ChatSource[]): AnswerPart[] {
  const numbered = bySourceNumber(sources);
  const parts: AnswerPart[] = [];
  let plain = "";
  let from = 0;
  for (const match of answer.matchAll(MARKER)) {
    const source = numbered.get(Number(match[1]));
    if (!source) continue;
    plain += answer.slice(from, match.index);
    if (plain) parts.push({ text: plain });
    parts.push({ text: match[0], source });
    plain = "";
    from = match.index + match[0].length;
  }
  plain += answer.slice(from);
  if (plain) parts.push({ text: plain });
  return parts;
}

// The source a citation card stands for: its reference's first source cited in the answer, the
// one the card's snippet comes from.
export function citationSource(citation: ChatCitation, answer: string, sources: readonly ChatSource[]): ChatSource | null {
  const numbered = bySourceNumber(sources);
  for (const match of answer.matchAll(MARKER)) {
    const source = numbered.get(Number(match[1]));
    if (source?.reference_id === citation.reference_id) return source;
  }
  return null;
}

// The quotes of the answer that were not found in the sources they cite.
export function unfoundQuotes(quotes: readonly ChatQuote[] | undefined): ChatQuote[] {
  return (quotes ?? []).filter((q) => q.found !== true);
}

// What the reader opens: a reference at a page and, when known, a passage to mark on the pages
// from `page` to `lastPage`.
export interface ReaderTarget {
  referenceId: string;
  title: string;
  page: number;
  lastPage: number;
  passage: string;
}

// A plain opening of a reference at its first page.
export function articleTarget(referenceId: string, title: string): ReaderTarget {
  return { referenceId, title, page: 1, lastPage: 1, passage: "" };
}

type Hit = HitPlace & Pick<ChatSource, "reference_id" | "title" | "text">;

// A hit's best-matching passage; the whole text when the span is unknown.
export function hitPassage({ text, match_start: from, match_end: to }: Hit): string {
  const spanned = from !== null && from !== undefined && to !== null && to !== undefined && to > from;
  return spanned ? codePointSlice(text, from, to) : text;
}

// The reader at a hit: its first page, and its passage. Without pages the article opens at its
// start and nothing is marked.
export function hitTarget(hit: Hit): ReaderTarget {
  const { page_start: start, page_end: end } = hit;
  if (start === null || start === undefined) return articleTarget(hit.reference_id, hit.title);
  return { referenceId: hit.reference_id, title: hit.title, page: start, lastPage: Math.max(start, end ?? start), passage: hitPassage(hit) };
}
