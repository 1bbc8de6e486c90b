import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore, INITIAL_STATE, type Store } from "../state";
import type { ReferenceSummary } from "../types";
import { LIST_DEBOUNCE_MS, startLibrary, type Library } from "./library";

// A fetch whose replies the test gives, one request at a time, in any order; an aborted request
// rejects as fetch does, and a reply given to it afterwards reaches no one.
function heldFetch() {
  const pending: { url: string; resolve: (reply: Response) => void }[] = [];
  const fetch = vi.fn(
    (url: string, init?: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        pending.push({ url: String(url), resolve });
      }),
  );
  // Answers the oldest request whose address holds `part`.
  const answer = (part: string, body: unknown, headers: Record<string, string> = {}) => {
    const at = pending.findIndex((p) => p.url.includes(part));
    if (at < 0) throw new Error(`no request for ${part} among ${pending.map((p) => p.url).join(", ")}`);
    const [request] = pending.splice(at, 1);
    request.resolve(new Response(JSON.stringify(body), { status: 200, headers }));
  };
  return { fetch, pending, answer };
}

const row = (id: string) => ({ id, title: id }) as unknown as ReferenceSummary;

describe("the library's loads", () => {
  let store: Store;
  let library: Library;
  let server: ReturnType<typeof heldFetch>;

  beforeEach(() => {
    vi.useFakeTimers();
    server = heldFetch();
    vi.stubGlobal("fetch", server.fetch);
    store = createStore({ ...INITIAL_STATE, baseUrl: "http://backend", baseUrlResolved: true, backendStatus: "ready" });
    library = startLibrary(store);
  });

  afterEach(() => {
    library.stop();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const settle = async () => {
    await vi.advanceTimersByTimeAsync(LIST_DEBOUNCE_MS + 1);
  };
  const listRequests = () => server.fetch.mock.calls.map(([url]) => String(url)).filter((url) => url.includes("/references?"));

  it("waits for typing to pause, then asks once for the list in force", async () => {
    store.dispatch({ type: "filters", change: { q: "s" } });
    store.dispatch({ type: "filters", change: { q: "sl" } });
    store.dispatch({ type: "filters", change: { q: "sleep" } });
    await settle();
    expect(listRequests()).toHaveLength(1);
    expect(listRequests()[0]).toContain("q=sleep");
  });

  it("a list reply for filters changed since is never shown, whichever reply comes last", async () => {
    await settle();
    store.dispatch({ type: "filters", change: { q: "tea" } });
    await settle();
    server.answer("q=tea", [row("new")], { "X-Total-Count": "1" });
    await vi.runAllTimersAsync();
    expect(store.get().rowWindow.rows.map((r) => r?.id)).toEqual(["new"]);
    server.answer("/references?", [row("old")], { "X-Total-Count": "1" });
    await vi.runAllTimersAsync();
    expect(store.get().rowWindow.rows.map((r) => r?.id)).toEqual(["new"]);
    expect(store.get().rowWindow.query).toContain("q=tea");
  });

  it("a facet reply superseded by a change of backend is dropped; a failure is reported in the user's words", async () => {
    store.dispatch({ type: "baseUrlResolved", baseUrl: "http://other" });
    server.answer("http://other/index", { authors: [{ name: "Chen", count: 1 }], years: [], keywords: [], study_types: [] });
    await vi.runAllTimersAsync();
    expect(store.get().indexFacets?.authors).toEqual([{ name: "Chen", count: 1 }]);
    server.answer("http://backend/index", { authors: [{ name: "Stale", count: 9 }], years: [], keywords: [], study_types: [] });
    await vi.runAllTimersAsync();
    expect(store.get().indexFacets?.authors).toEqual([{ name: "Chen", count: 1 }]);

    store.dispatch({ type: "filters", change: { q: "x" } });
    await settle();
    const failing = server.pending.find((p) => p.url.includes("q=x"));
    failing?.resolve(new Response(JSON.stringify({ detail: "database is locked" }), { status: 500 }));
    await vi.runAllTimersAsync();
    expect(store.get().libraryError?.message).toBeTruthy();
    expect(store.get().libraryError?.detail).toContain("database is locked");
  });
});
