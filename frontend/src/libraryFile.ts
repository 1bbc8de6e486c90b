// Library files of reference managers (.bib, .ris, .json): which paths name one, the preview of a
// read library (its entries with a PDF, the others with their reason, as copyable text) and the
// card each entry gives its import. Only the fields the library fills are given, so that an empty
// one never hides what the article, Crossref or the model find.
import type { CardFields, LibraryEntry, LibraryProblem, LibraryReadResponse } from "./types";

export const FORMAT_LABELS: Record<LibraryReadResponse["format"], string> = { bibtex: "BibTeX", ris: "RIS", "csl-json": "CSL-JSON" };

export const PROBLEM_LABELS: Record<LibraryProblem, string> = {
  no_file: "條目未附檔案",
  file_missing: "找不到檔案",
  not_pdf: "檔案不是 PDF",
};

// The library import dialog: the path typed or dropped, and the read in progress or its outcome.
export interface LibraryImportState {
  path: string;
  reading: boolean;
  error: string;
  reply: LibraryReadResponse | null;
}

export const NEW_LIBRARY_IMPORT: LibraryImportState = { path: "", reading: false, error: "", reply: null };

export function isLibraryName(path: string): boolean {
  return /\.(bib|ris|json)$/i.test(path.trim());
}

// The entries with their PDF found, then the others.
export function splitEntries(entries: readonly LibraryEntry[]): { found: LibraryEntry[]; missing: LibraryEntry[] } {
  return { found: entries.filter((e) => e.pdf), missing: entries.filter((e) => !e.pdf) };
}

export function entryLabel(entry: LibraryEntry): string {
  return entry.title || entry.key || "（無標題）";
}

export function problemLabel(entry: LibraryEntry): string {
  return entry.problem ? PROBLEM_LABELS[entry.problem] : "";
}

// One line per entry: key, title and reason, separated by tabs.
export function missingText(entries: readonly LibraryEntry[]): string {
  return entries.map((e) => [e.key, e.title, problemLabel(e)].join("\t")).join("\n");
}

const CARD_TEXTS = ["title", "journal", "doi", "volume", "issue", "pages", "abstract"] as const;

// The card fields the entry fills.
export function givenCard(entry: LibraryEntry): Partial<CardFields> {
  const card: Partial<CardFields> = {};
  for (const field of CARD_TEXTS) if (entry[field].trim()) card[field] = entry[field];
  if (entry.authors.length) card.authors = entry.authors;
  if (entry.keywords.length) card.keywords = entry.keywords;
  if (entry.year !== null) card.year = entry.year;
  return card;
}
