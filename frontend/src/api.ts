// The backend's HTTP API as the page uses it: one function per endpoint, each building its request
// and checking its reply's shape. Every failure the backend answers rejects with a ReplyError (its
// status and `detail`), and so does a reply of the wrong shape (with its status and no detail); a
// request that cannot be made rejects with the platform's own error, an aborted one with an
// AbortError.
import { eventReader } from "./eventStream";
import { arrayOf, both, either, isBoolean, isNumber, isRecord, isString, literal, nullable, optional, shape, type Guard } from "./guard";
import { pageQuery, totalOf, type PageReply } from "./paging";
import { ReplyError, detailText, parseBody, readReply } from "./reply";
import type {
  APAResponse,
  CardFields,
  ChatRequest,
  ChatResponse,
  ChatSource,
  ImportReferenceResponse,
  IndexResponse,
  LibraryReadResponse,
  ModelSettings,
  ModelSettingsChange,
  ReferenceDetail,
  ReferenceSummary,
  SearchHit,
} from "./types";

const strings = arrayOf(isString);
const notices = optional(arrayOf(shape({ kind: isString, doi: isString, date: isString })));

// The fields a library file's entry gives, as a card has them.
const entryFieldMembers = {
  title: isString,
  authors: strings,
  year: nullable(isNumber),
  journal: isString,
  doi: isString,
  volume: isString,
  issue: isString,
  pages: isString,
  abstract: isString,
  keywords: strings,
};

const summaryMembers = {
  ...entryFieldMembers,
  id: isString,
  study_type: isString,
  study_type_category: isString,
  key_findings: strings,
  pdf_path: isString,
  fulltext_path: isString,
  created_at: isString,
  chunks_count: isNumber,
  card_source: optional(literal("model", "metadata")),
  card_pending: optional(isBoolean),
  ocr_pages: optional(isNumber),
  notices,
};

const isSummary: Guard<ReferenceSummary> = shape(summaryMembers);

const detailMembers = shape({
  fulltext_preview: isString,
  duplicates: optional(arrayOf(shape({ id: isString, title: isString, reason: literal("same_file", "same_doi", "similar_title") }))),
  duplicates_more: optional(isNumber),
  edited_fields: optional(strings),
});

const isDetail: Guard<ReferenceDetail> = both(isSummary, detailMembers);

// An import repeats the detail with the PDF's page count as `pages`; one skipped as already stored
// names only the reference that holds its file.
const isImported: Guard<ImportReferenceResponse> = either(
  shape({ duplicate_of: isString }),
  both(shape({ ...summaryMembers, pages: isNumber, card_error: optional(nullable(isString)), filename: isString, chars: isNumber }), detailMembers),
);

const nameCounts = arrayOf(shape({ name: isString, count: isNumber }));
const isFacets: Guard<IndexResponse> = shape({
  authors: nameCounts,
  years: arrayOf(shape({ year: isNumber, count: isNumber })),
  keywords: nameCounts,
  study_types: nameCounts,
});

const isApa: Guard<APAResponse> = shape({ reference_id: isString, apa: isString, reviewed: isBoolean, review_error: nullable(isString) });

const placeMembers = {
  page_start: optional(nullable(isNumber)),
  page_end: optional(nullable(isNumber)),
  match_start: optional(nullable(isNumber)),
  match_end: optional(nullable(isNumber)),
};

const isHit: Guard<SearchHit> = shape({
  ...placeMembers,
  chunk_id: isNumber,
  reference_id: isString,
  chunk_index: isNumber,
  score: isNumber,
  text: isString,
  title: isString,
});

const citationMembers = {
  reference_id: isString,
  title: isString,
  authors: strings,
  year: nullable(isNumber),
  score: isNumber,
  snippet: isString,
  chunk_index: isNumber,
};

const isSource: Guard<ChatSource> = shape({ ...citationMembers, ...placeMembers, source_number: isNumber, text: isString, notices });
const sources = arrayOf(isSource);

const isChatAnswer: Guard<ChatResponse> = shape({
  answer: isString,
  citations: arrayOf(shape(citationMembers)),
  used_chunks: optional(sources),
  quotes: optional(arrayOf(shape({ text: isString, source: nullable(isNumber), found: isBoolean }))),
});

const secret = shape({ set: isBoolean, hint: nullable(isString), source: nullable(literal("environment", "settings_file")) });
const isSettings: Guard<ModelSettings> = shape({
  ai_mode: literal("direct", "proxy"),
  api_key: secret,
  proxy_url: isString,
  proxy_token: secret,
  settings_file: isString,
});

const isLibraryRead: Guard<LibraryReadResponse> = shape({
  format: literal("bibtex", "ris", "csl-json"),
  entries: arrayOf(
    shape({ ...entryFieldMembers, key: isString, pdf: nullable(isString), problem: nullable(literal("no_file", "file_missing", "not_pdf")) }),
  ),
});

const isBibliography = shape({ text: isString, html: isString });
const isIds = shape({ ids: strings });
// GET /health is read member by member by its readers (workNotice, noticeCheck, recognitionMessage).
type Health = Record<string, unknown>;

// A request's reply read by the reply rule, with its status and headers.
async function call(baseUrl: string, path: string, init: RequestInit = {}): Promise<{ body: unknown; status: number; headers: Headers }> {
  const response = await fetch(`${baseUrl}${path}`, init);
  return { body: readReply(response.status, await response.text()), status: response.status, headers: response.headers };
}

function malformed(method: string, path: string, status: number): ReplyError {
  return new ReplyError(`Unexpected reply to ${method} ${path.split("?")[0]}`, status);
}

// A request whose reply must pass `guard`.
async function send<T>(baseUrl: string, path: string, guard: Guard<T>, init: RequestInit = {}): Promise<{ value: T; headers: Headers }> {
  const { body, status, headers } = await call(baseUrl, path, init);
  if (!guard(body)) throw malformed(init.method ?? "GET", path, status);
  return { value: body, headers };
}

async function get<T>(baseUrl: string, path: string, guard: Guard<T>, init: RequestInit = {}): Promise<T> {
  return (await send(baseUrl, path, guard, init)).value;
}

function withJson<T>(baseUrl: string, method: "POST" | "PUT" | "PATCH", path: string, body: unknown, guard: Guard<T>): Promise<T> {
  return get(baseUrl, path, guard, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

// The reference id goes into the path unchanged: ids are hexadecimal texts.
const referencePath = (id: string, suffix = "") => `/references/${id}${suffix}`;

export function health(baseUrl: string): Promise<Health> {
  return get(baseUrl, "/health", isRecord, { cache: "no-store" });
}

// Page `page` of the list query `query` ("" or "?…"), with the total the backend counts.
export async function referencePage(baseUrl: string, query: string, page: number, signal?: AbortSignal): Promise<PageReply> {
  const { value: rows, headers } = await send(baseUrl, `/references${pageQuery(query, page)}`, arrayOf(isSummary), { signal });
  return { page, rows, total: totalOf(headers.get("X-Total-Count"), page, rows.length) };
}

// The ids of the references from `from` to `to` in the list of `query` ("" or "?…").
export async function referenceIds(baseUrl: string, query: string, ends: { from: string; to: string }): Promise<string[]> {
  return (await get(baseUrl, `/references/ids${query}${query ? "&" : "?"}${new URLSearchParams(ends).toString()}`, isIds)).ids;
}

export function facets(baseUrl: string, signal?: AbortSignal): Promise<IndexResponse> {
  return get(baseUrl, "/index", isFacets, { signal });
}

export function searchPassages(baseUrl: string, query: string, limit: number): Promise<SearchHit[]> {
  return withJson(baseUrl, "POST", "/search/semantic", { query, limit }, arrayOf(isHit));
}

export function reference(baseUrl: string, id: string): Promise<ReferenceDetail> {
  return get(baseUrl, referencePath(id), isDetail);
}

// The reference's APA text; reviewed by the model when `review` is set.
export async function apa(baseUrl: string, id: string, review = false): Promise<string> {
  return (await get(baseUrl, referencePath(id, review ? "/apa?review=true" : "/apa"), isApa)).apa;
}

export function correctReference(baseUrl: string, id: string, change: Partial<CardFields>): Promise<ReferenceDetail> {
  return withJson(baseUrl, "PATCH", referencePath(id), change, isDetail);
}

export function regenerateCard(baseUrl: string, id: string): Promise<ReferenceDetail> {
  return withJson(baseUrl, "POST", referencePath(id, "/card"), {}, isDetail);
}

export async function deleteReference(baseUrl: string, id: string): Promise<void> {
  await call(baseUrl, referencePath(id), { method: "DELETE" });
}

// Where the reader loads the reference's stored PDF from.
export function pdfUrl(baseUrl: string, id: string): string {
  return `${baseUrl}${referencePath(id, "/pdf")}`;
}

export function bibliography(baseUrl: string, ids: readonly string[]): Promise<{ text: string; html: string }> {
  return withJson(baseUrl, "POST", "/references/bibliography", { ids }, isBibliography);
}

// The exported file, and the Content-Disposition header that names it.
export async function exportReferences(baseUrl: string, body: Record<string, unknown>): Promise<{ file: Blob; disposition: string | null }> {
  const response = await fetch(`${baseUrl}/references/export`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!response.ok) readReply(response.status, await response.text());
  return { file: await response.blob(), disposition: response.headers.get("Content-Disposition") };
}

export function importFile(baseUrl: string, file: File): Promise<ImportReferenceResponse> {
  const form = new FormData();
  form.append("file", file, file.name);
  return get(baseUrl, "/references/import", isImported, { method: "POST", body: form });
}

// Imports the PDF at `path`; with a card, the fields a library gives, and one already stored is skipped.
export function importPath(baseUrl: string, path: string, card?: Partial<CardFields>): Promise<ImportReferenceResponse> {
  return withJson(baseUrl, "POST", "/references/import_path", card ? { path, card, on_duplicate: "skip" } : { path }, isImported);
}

export function readLibrary(baseUrl: string, path: string): Promise<LibraryReadResponse> {
  return withJson(baseUrl, "POST", "/library/read", { path }, isLibraryRead);
}

export function settings(baseUrl: string): Promise<ModelSettings> {
  return get(baseUrl, "/settings", isSettings);
}

export function saveSettings(baseUrl: string, change: ModelSettingsChange): Promise<ModelSettings> {
  return withJson(baseUrl, "PUT", "/settings", change, isSettings);
}

export interface AnswerHandlers {
  // The numbered sources the answer is given, before its text.
  sources(sources: ChatSource[]): void;
  // The next piece of the answer's text as the model writes it.
  delta(text: string): void;
}

// POSTs the question with "stream": true and reads the events as they come; resolves with the
// `done` answer, or null when the stream ends before it. An `error` event rejects with its detail,
// a malformed event as a malformed reply. A backend that answers with plain JSON gives its answer
// at once.
export async function askStreaming(baseUrl: string, request: ChatRequest, signal: AbortSignal, on: AnswerHandlers): Promise<ChatResponse | null> {
  const path = "/chat";
  const response = await fetch(`${baseUrl}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ ...request, stream: true }),
    signal,
  });
  if (!response.ok || !response.body || !(response.headers.get("Content-Type") ?? "").startsWith("text/event-stream")) {
    const body = readReply(response.status, await response.text());
    if (!isChatAnswer(body)) throw malformed("POST", path, response.status);
    return body;
  }
  let answer: ChatResponse | null = null;
  let failure: ReplyError | null = null;
  const events = eventReader(({ event, data }) => {
    const value = parseBody(data);
    if (event === "sources") {
      if (isRecord(value) && sources(value.used_chunks)) on.sources(value.used_chunks);
      else failure = malformed("POST", path, response.status);
    } else if (event === "delta") {
      if (isRecord(value) && isString(value.text)) on.delta(value.text);
    } else if (event === "done") {
      if (isChatAnswer(value)) answer = value;
      else failure = malformed("POST", path, response.status);
    } else if (event === "error") {
      const detail = isRecord(value) ? (value.detail ?? null) : null;
      failure = new ReplyError(detailText(detail) ?? "", response.status, detail);
    }
  });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  while (answer === null && failure === null) {
    const { done, value } = await reader.read();
    if (done) break;
    events.push(value);
  }
  events.end();
  void reader.cancel().catch(() => {});
  if (failure !== null) throw failure;
  return answer;
}
