// Wire records of the backend's HTTP API, as far as the page reads or sends them.
import type { Notice } from "./notices";

export interface ReferenceSummary {
  id: string;
  title: string;
  authors: string[];
  year: number | null;
  journal: string;
  doi: string;
  volume: string;
  issue: string;
  pages: string;
  abstract: string;
  keywords: string[];
  study_type: string;
  study_type_category: string;
  key_findings: string[];
  pdf_path: string;
  fulltext_path: string;
  created_at: string;
  chunks_count: number;
  // How the card was made ("metadata": from the article and Crossref, without the model), and
  // whether the model's fields are still to come. Older backends send neither.
  card_source?: "model" | "metadata";
  card_pending?: boolean;
  // How many pages' text came from text recognition (older backends send none).
  ocr_pages?: number;
  // Notices of retraction, correction or concern that update the reference.
  notices?: Notice[];
}

export type DuplicateReason = "same_file" | "same_doi" | "similar_title";

export interface DuplicateReference {
  id: string;
  title: string;
  reason: DuplicateReason;
}

export interface ReferenceDetail extends ReferenceSummary {
  fulltext_preview: string;
  // The strongest of the references this one likely repeats (at most three), and how many more.
  duplicates?: DuplicateReference[];
  duplicates_more?: number;
  // The card fields the user corrected.
  edited_fields?: string[];
}

// The card fields PATCH /references/{id} corrects; any subset may be sent.
export type CardFields = Pick<
  ReferenceSummary,
  "title" | "authors" | "year" | "journal" | "doi" | "volume" | "issue" | "pages" | "abstract" | "keywords" | "study_type" | "study_type_category" | "key_findings"
>;

// The import reply repeats the detail, but its `pages` is the PDF's page count.
export interface ImportedReference extends Omit<ReferenceDetail, "pages"> {
  // Why the model gave no card (the paper is imported with its card from the article all the same).
  card_error?: string | null;
  filename: string;
  pages: number;
  chars: number;
}

// With on_duplicate "skip", a file stored already: the reference holding it (nothing else is sent).
export interface SkippedImport {
  duplicate_of: string;
}

export type ImportReferenceResponse = ImportedReference | SkippedImport;

export interface APAResponse {
  reference_id: string;
  apa: string;
  reviewed: boolean;
  review_error: string | null;
}

export interface NameFacetItem {
  name: string;
  count: number;
}

export interface YearFacetItem {
  year: number;
  count: number;
}

export interface IndexResponse {
  authors: NameFacetItem[];
  years: YearFacetItem[];
  keywords: NameFacetItem[];
  study_types: NameFacetItem[];
}

export interface ChatHistoryItem {
  role: string;
  content: string;
}

export interface ChatFilters {
  author?: string;
  year_min?: string;
  year_max?: string;
  tag?: string;
  study_type?: string;
}

export interface ChatRequest {
  question: string;
  history: ChatHistoryItem[];
  top_k: number;
  filters: ChatFilters;
}

export interface ChatCitation {
  reference_id: string;
  title: string;
  authors: string[];
  year: number | null;
  score: number;
  snippet: string;
  chunk_index: number;
}

// Where a hit sits in its article: 1-based pages, and the code-point span of its best-matching
// passage in its `text` (end exclusive); null when unknown.
export interface HitPlace {
  page_start?: number | null;
  page_end?: number | null;
  match_start?: number | null;
  match_end?: number | null;
}

// A chunk found by POST /search/semantic.
export interface SearchHit extends HitPlace {
  chunk_id: number;
  reference_id: string;
  chunk_index: number;
  score: number;
  text: string;
  title: string;
}

// A chunk the answer was given as a numbered source; [n] in the answer cites `source_number` n.
export interface ChatSource extends ChatCitation, HitPlace {
  source_number: number;
  text: string;
  notices?: Notice[];
}

// A passage the answer quotes; `source` is the number it cites, null when it cites none.
export interface ChatQuote {
  text: string;
  source: number | null;
  found: boolean;
}

export interface ChatResponse {
  answer: string;
  citations: ChatCitation[];
  used_chunks?: ChatSource[];
  quotes?: ChatQuote[];
}

export interface SecretState {
  set: boolean;
  hint: string | null;
  source: "environment" | "settings_file" | null;
}

export type AiMode = "direct" | "proxy";

export interface ModelSettings {
  ai_mode: AiMode;
  api_key: SecretState;
  proxy_url: string;
  proxy_token: SecretState;
  settings_file: string;
}

// What PUT /settings changes: an absent entry stays, "" removes it.
export interface ModelSettingsChange {
  ai_mode?: AiMode;
  api_key?: string;
  proxy_url?: string;
  proxy_token?: string;
}

// POST /library/read: a reference manager's library file, each entry with its PDF or why it has none.
export type LibraryProblem = "no_file" | "file_missing" | "not_pdf";

export interface LibraryEntry extends Pick<ReferenceSummary, "title" | "authors" | "year" | "journal" | "doi" | "volume" | "issue" | "pages" | "abstract" | "keywords"> {
  key: string;
  pdf: string | null;
  problem: LibraryProblem | null;
}

export interface LibraryReadResponse {
  format: "bibtex" | "ris" | "csl-json";
  entries: LibraryEntry[];
}
