import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore, INITIAL_STATE, type Store } from "../state";
import { summaryRow as row } from "../testReplies";
import { heldFetch } from "./heldFetch";
import { LIST_DEBOUNCE_MS, startLibrary, type Library } from "./library";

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
    server.reply(failing!, new Response(JSON.stringify({ detail: "database is locked" }), { status: 500 }));
    await vi.runAllTimersAsync();
    expect(store.get().libraryError?.message).toBeTruthy();
    expect(store.get().libraryError?.detail).toContain("database is locked");
  });
});
