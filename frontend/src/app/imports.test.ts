import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore, INITIAL_STATE, type Store } from "../state";
import { importedReply } from "../testReplies";
import { heldFetch } from "./heldFetch";
import { IMPORT_CONCURRENCY, startImports, type Imports } from "./imports";
import type { Library } from "./library";

describe("the import queue", () => {
  let store: Store;
  let imports: Imports;
  let server: ReturnType<typeof heldFetch>;
  const library: Library = { refresh: async () => {}, holdSelection: () => {}, showRows: () => {}, stop: () => {} };

  beforeEach(() => {
    vi.useFakeTimers();
    server = heldFetch();
    vi.stubGlobal("fetch", server.fetch);
    store = createStore({ ...INITIAL_STATE, baseUrl: "http://backend", baseUrlResolved: true, backendStatus: "ready" });
    imports = startImports(store, library, () => true, () => {});
  });

  afterEach(() => {
    imports.stop();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const importRequests = () => server.pending.filter((p) => p.url.endsWith("/references/import_path"));
  const stages = () => store.get().importQueue.map((item) => item.stage);

  it("runs a few imports at once, each result at its own item; a failure keeps its reason and runs again on retry", async () => {
    imports.importPaths(["/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf", "/e.pdf"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(importRequests()).toHaveLength(IMPORT_CONCURRENCY);
    expect(stages().filter((s) => s === "queued")).toHaveLength(5 - IMPORT_CONCURRENCY);

    const failing = importRequests()[0];
    server.reply(failing, new Response(JSON.stringify({ detail: "Cannot open PDF: broken xref" }), { status: 400 }));
    await vi.advanceTimersByTimeAsync(0);
    const failed = store.get().importQueue.find((item) => item.stage === "error");
    expect(failed?.detail).toContain("broken xref");
    expect(failed?.retryable).toBe(true);
    expect(importRequests()).toHaveLength(IMPORT_CONCURRENCY);  // the next one started

    for (let i = 0; i < 20 && importRequests().length; ++i) {
      server.reply(importRequests()[0], new Response(JSON.stringify(importedReply(`r${i}`)), { status: 200 }));
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(stages().filter((s) => s === "done")).toHaveLength(4);

    imports.retry(failed!.id);
    await vi.advanceTimersByTimeAsync(0);
    expect(importRequests()).toHaveLength(1);
    expect(store.get().importQueue.find((item) => item.id === failed!.id)?.stage).toBe("processing");
  });
});
