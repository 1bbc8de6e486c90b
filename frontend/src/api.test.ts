import { afterEach, describe, expect, it, vi } from "vitest";
import * as api from "./api";
import { userMessage } from "./messages";
import { ReplyError } from "./reply";
import { detailReply, importedReply, summaryRow } from "./testReplies";

const BASE = "http://backend";

// Answers every request with `body` (JSON unless a string) and `status`.
function answer(body: unknown, status = 200, headers: Record<string, string> = {}) {
  const fetch = vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status, headers }));
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

async function failure(request: Promise<unknown>): Promise<ReplyError> {
  const error: unknown = await request.then(
    () => null,
    (e: unknown) => e,
  );
  if (!(error instanceof ReplyError)) throw new Error(`expected a ReplyError, got ${String(error)}`);
  return error;
}

const facets = { authors: [{ name: "Chen", count: 2 }], years: [{ year: 2021, count: 2 }], keywords: [], study_types: [] };
const apa = { reference_id: "a", apa: "Chen, L. (2021).", reviewed: false, review_error: null };
const secret = { set: true, hint: "…abcd", source: "settings_file" };
const settings = { ai_mode: "direct", api_key: secret, proxy_url: "", proxy_token: { set: false, hint: null, source: null }, settings_file: "/s.json" };
const hit = { chunk_id: 1, reference_id: "a", chunk_index: 0, score: 0.8, text: "sleep", title: "A", page_start: 2, page_end: null };
const entry = { key: "k", title: "T", authors: [], year: null, journal: "", doi: "", volume: "", issue: "", pages: "", abstract: "", keywords: [], pdf: null, problem: "no_file" };
const detailWithoutPreview = { ...detailReply("a"), fulltext_preview: undefined };

// Each endpoint with replies of the right shape and replies that are not.
const cases: { name: string; call: () => Promise<unknown>; good: unknown[]; bad: unknown[] }[] = [
  {
    name: "the list's page",
    call: () => api.referencePage(BASE, "", 0),
    good: [[], [summaryRow("a"), { ...summaryRow("b"), year: null, card_source: undefined, notices: undefined }]],
    bad: [{}, [{ id: "a", title: "a" }], [{ ...summaryRow("a"), year: "2021" }], [{ ...summaryRow("a"), authors: "Chen" }], [{ ...summaryRow("a"), card_source: "guess" }]],
  },
  { name: "a reference", call: () => api.reference(BASE, "a"), good: [detailReply("a")], bad: [summaryRow("a"), detailWithoutPreview, { ...detailReply("a"), duplicates: [{ id: "b", title: "B", reason: "same" }] }] },
  { name: "the facets", call: () => api.facets(BASE), good: [facets], bad: [[], { ...facets, years: [{ name: "2021", count: 2 }] }, { ...facets, study_types: undefined }] },
  { name: "the APA text", call: () => api.apa(BASE, "a"), good: [apa], bad: [{ ...apa, apa: null }, "Chen, L. (2021)."] },
  { name: "an import", call: () => api.importPath(BASE, "/a.pdf"), good: [importedReply("a"), { duplicate_of: "a", filename: "a.pdf" }], bad: [{ id: "a", filename: "a.pdf" }, { ...importedReply("a"), pages: "4" }] },
  { name: "the settings", call: () => api.settings(BASE), good: [settings], bad: [{ ...settings, ai_mode: "other" }, { ...settings, api_key: true }] },
  { name: "a library file", call: () => api.readLibrary(BASE, "/l.bib"), good: [{ format: "ris", entries: [entry, { ...entry, pdf: "/a.pdf", problem: null }] }], bad: [{ format: "endnote", entries: [] }, { format: "ris", entries: [{ ...entry, problem: "lost" }] }] },
  { name: "the passages", call: () => api.searchPassages(BASE, "sleep", 5), good: [[hit, { ...hit, page_start: undefined }]], bad: [[{ ...hit, score: "high" }], { hits: [hit] }] },
  { name: "a range's ids", call: () => api.referenceIds(BASE, "", { from: "a", to: "b" }), good: [{ ids: ["a", "b"] }], bad: [{ ids: [1, 2] }, ["a", "b"]] },
  { name: "the reference list", call: () => api.bibliography(BASE, ["a"]), good: [{ text: "A", html: "<p>A</p>" }], bad: [{ text: "A" }] },
  { name: "the health", call: () => api.health(BASE), good: [{ status: "ok" }], bad: ["", [], "ok"] },
];

describe("replies are checked for their shape", () => {
  afterEach(() => vi.unstubAllGlobals());

  for (const { name, call, good, bad } of cases) {
    it(`${name}: each good reply is taken, each malformed one fails with its status and no detail`, async () => {
      for (const body of good) {
        answer(body);
        await expect(call()).resolves.toBeDefined();
      }
      for (const body of bad) {
        answer(body);
        const error = await failure(call());
        expect([error.status, error.detail]).toEqual([200, null]);
        expect(error.message).toMatch(/^Unexpected reply to (GET|POST|PUT|PATCH) \//);
      }
    });
  }

  it("the list's page carries its rows and the backend's total, asked with the page's limit and offset", async () => {
    const fetch = answer([summaryRow("a")], 200, { "X-Total-Count": "250" });
    const reply = await api.referencePage(BASE, "?q=sleep", 2);
    expect(reply).toEqual({ page: 2, rows: [summaryRow("a")], total: 250 });
    expect(fetch).toHaveBeenCalledWith("http://backend/references?q=sleep&limit=100&offset=200", expect.anything());
  });
});

describe("a failure the backend answers", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["with a JSON detail", 404, { detail: "Reference not found." }, "Reference not found.", "Reference not found.", "找不到這篇文獻，可能已被刪除"],
    ["with a validation detail", 422, { detail: [{ loc: ["body", "title"], msg: "Field required" }] }, "title: Field required", [{ loc: ["body", "title"], msg: "Field required" }], "讀取失敗"],
    ["without JSON", 502, "Bad gateway", "HTTP 502", null, "讀取失敗"],
    ["without a body", 500, "", "HTTP 500", null, "讀取失敗"],
  ])("%s rejects with its status and detail, and the page shows what it showed before", async (_, status, body, message, detail, shown) => {
    answer(body, status);
    const error = await failure(api.reference(BASE, "a"));
    expect([error.status, error.message, error.detail]).toEqual([status, message, detail]);
    expect(userMessage(error, "讀取失敗").message).toBe(shown);
  });

  it("a delete needs no reply body, but its failure rejects", async () => {
    const fetch = answer("", 200);
    await expect(api.deleteReference(BASE, "a")).resolves.toBeUndefined();
    expect(fetch).toHaveBeenCalledWith("http://backend/references/a", { method: "DELETE" });
    answer({ detail: "Reference not found." }, 404);
    expect((await failure(api.deleteReference(BASE, "a"))).status).toBe(404);
  });

  it("a malformed 200 shows the caller's own fallback", async () => {
    answer({ nothing: true });
    expect(userMessage(await failure(api.facets(BASE)), "讀取索引失敗")).toEqual({ message: "讀取索引失敗", detail: "Unexpected reply to GET /index" });
  });
});

describe("a streamed answer", () => {
  afterEach(() => vi.unstubAllGlobals());

  const answerDone = { answer: "Sleep helps [1].", citations: [], used_chunks: [], quotes: [{ text: "helps", source: 1, found: true }] };
  const source = { reference_id: "a", title: "A", authors: [], year: 2020, score: 0.9, snippet: "s", chunk_index: 0, source_number: 1, text: "t" };
  const stream = (...events: string[]) => answer(events.join(""), 200, { "Content-Type": "text/event-stream" });
  const ask = (on = { sources: vi.fn(), delta: vi.fn() }) => api.askStreaming(BASE, { question: "q", history: [], top_k: 10, filters: {} }, new AbortController().signal, on);

  it("hands on its sources and pieces, and resolves with the whole answer", async () => {
    stream(`event: sources\ndata: ${JSON.stringify({ used_chunks: [source] })}\n\n`, 'event: delta\ndata: {"text":"Sleep"}\n\n', `event: done\ndata: ${JSON.stringify(answerDone)}\n\n`);
    const on = { sources: vi.fn(), delta: vi.fn() };
    expect(await ask(on)).toEqual(answerDone);
    expect(on.sources).toHaveBeenCalledWith([source]);
    expect(on.delta).toHaveBeenCalledWith("Sleep");
  });

  it.each([
    ["an error event", ['event: error\ndata: {"detail":"The model service failed"}\n\n'], "The model service failed"],
    ["an error event without detail", ["event: error\ndata: {}\n\n"], ""],
    ["a malformed answer", ['event: done\ndata: {"answer":3}\n\n'], "Unexpected reply to POST /chat"],
    ["malformed sources", ['event: sources\ndata: {"used_chunks":[{"title":"A"}]}\n\n'], "Unexpected reply to POST /chat"],
  ])("%s rejects with the backend's words", async (_, events, message) => {
    stream(...events);
    expect((await failure(ask())).message).toBe(message);
  });

  it("a stream cut before its answer resolves with none; a plain JSON answer is taken at once", async () => {
    stream('event: delta\ndata: {"text":"Sle"}\n\n');
    expect(await ask()).toBeNull();
    answer(answerDone);
    expect(await ask()).toEqual(answerDone);
  });
});
