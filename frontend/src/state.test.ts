import { describe, expect, it } from "vitest";
import { articleTarget } from "./sources";
import { INITIAL_STATE, createStore, keptSelection, members, reduce, sameMembers, type Action, type BackendStatus, type Kept, type PageState } from "./state";
import type { ReferenceDetail, ReferenceSummary } from "./types";

const after = (actions: Action[], from: PageState = INITIAL_STATE) => actions.reduce(reduce, from);

describe("page state", () => {
  it.each([
    [["offline", "warming", "ready", "warming"], "ready"],
    [["ready", "offline"], "offline"],
    [["ready", "offline", "warming"], "warming"],
    [["ready", "offline", "ready"], "ready"],
  ] as [BackendStatus[], BackendStatus][])("backend status after %j is %s", (statuses, final) => {
    expect(after(statuses.map((status) => ({ type: "backendStatus", status }))).backendStatus).toBe(final);
  });

  it("keeps a resolved base URL only when one was given", () => {
    expect(after([{ type: "baseUrlResolved", baseUrl: null }])).toMatchObject({ baseUrl: "http://127.0.0.1:8000", baseUrlResolved: true });
    expect(after([{ type: "baseUrlResolved", baseUrl: "http://127.0.0.1:4000" }]).baseUrl).toBe("http://127.0.0.1:4000");
  });

  it("changes the APA text and copy state only on the card of the reference they belong to", () => {
    const review = (id: string): Action[] => [
      { type: "apaReviewed", id, apa: `${id} reviewed` },
      { type: "copyState", id, copyState: "copied" },
    ];
    const shown = after([{ type: "detailLoaded", detail: { id: "b" } as ReferenceDetail, apa: "b" }]);
    expect(after(review("a"), shown)).toBe(shown);
    const own = after(review("b"), shown);
    expect([own.apaText, own.copyState]).toEqual(["b reviewed", "copied"]);
    const next = after([{ type: "detailLoaded", detail: { id: "c" } as ReferenceDetail, apa: "c" }], own);
    expect([next.apaText, next.copyState]).toEqual(["c", "idle"]);
  });

  it("announces an action dispatched by a listener after the current round", () => {
    const store = createStore();
    const seen: string[] = [];
    store.subscribe(() => {
      seen.push(`a:${store.get().chatInput}`);
      if (store.get().chatInput === "1") store.dispatch({ type: "chatInput", text: "2" });
    });
    store.subscribe(() => seen.push(`b:${store.get().chatInput}`));
    store.dispatch({ type: "chatInput", text: "1" });
    expect(seen).toEqual(["a:1", "b:2", "a:2", "b:2"]);
  });

  it("opens the reader on a reference it selects, counting openings so the same place is gone to again", () => {
    const target = articleTarget("r1", "T");
    const once = after([{ type: "tab", tab: "chat" }, { type: "openReader", target }]);
    expect([once.selectedId, once.activeTab, once.reader]).toEqual(["r1", "chat", { target, opening: 1 }]);
    expect(after([{ type: "openReader", target }], once).reader?.opening).toBe(2);
    expect(after([{ type: "closeReader" }], once).reader).toBeNull();
  });
});

describe("what a view reads of the state", () => {
  // A view reading `keys` as the selector hook reads them, drawn again (as useSyncExternalStore
  // does) whenever its reading changes identity.
  function view(store: ReturnType<typeof createStore>, keys: (keyof PageState)[]) {
    const kept: { current: Kept<Partial<PageState>> } = { current: null };
    const read = () => keptSelection(kept, members(store.get(), keys), sameMembers);
    let shown = read();
    const drawn = { count: 0, shown: () => shown };
    store.subscribe(() => {
      const next = read();
      if (next !== shown) [shown, drawn.count] = [next, drawn.count + 1];
    });
    return drawn;
  }

  it("typing in the chat input draws again only the view that reads it", () => {
    const store = createStore();
    const filters = view(store, ["filters", "indexFacets"]);
    const chat = view(store, ["chatMessages", "chatInput"]);
    for (const text of ["w", "wh", "why"]) store.dispatch({ type: "chatInput", text });
    expect([filters.count, chat.count]).toEqual([0, 3]);
    store.dispatch({ type: "filters", change: { q: "sleep" } });
    expect([filters.count, chat.count]).toEqual([1, 3]);
    expect(filters.shown().filters?.q).toBe("sleep");
  });
});

describe("chat in the page state", () => {
  const ask = (question: string, id: string, replacing?: string): Action => ({
    type: "chatAsked",
    question: { id: `q-${id}`, role: "user", content: question },
    answer: { id, role: "assistant", content: "", status: "streaming" },
    replacing,
  });

  it("clears the input only when it holds the question, and puts a failed question back into an empty input", () => {
    const asked = after([{ type: "chatInput", text: " why? " }, ask("why?", "a1")]);
    expect([asked.chatInput, asked.chatLoading]).toEqual(["", true]);
    const failed = after([{ type: "chatEnded", id: "a1", change: { status: "failed", error: "HTTP 529" }, question: "why?" }], asked);
    expect([failed.chatInput, failed.chatLoading, failed.chatMessages[1].status]).toEqual(["why?", false, "failed"]);
    const typed = after([{ type: "chatInput", text: "something else" }, ask("why?", "a2", "a1")], failed);
    expect(typed.chatInput).toBe("something else");
    const refilled = after([{ type: "chatEnded", id: "a2", change: { status: "failed" }, question: "why?" }], typed);
    expect(refilled.chatInput).toBe("something else");
  });

  it("a retry takes the place of the failed exchange; an ended answer loses its streaming mark", () => {
    const failed = after([ask("q1", "a1"), { type: "chatEnded", id: "a1", change: { status: "failed" } }, ask("q2", "a2")]);
    const retried = after([ask("q1", "a3", "a1"), { type: "chatEnded", id: "a3", change: { status: undefined, content: "done" } }], failed);
    expect(retried.chatMessages.map((m) => [m.id, m.status, m.content])).toEqual([
      ["q-a2", undefined, "q2"],
      ["a2", "streaming", ""],
      ["q-a3", undefined, "q1"],
      ["a3", undefined, "done"],
    ]);
  });
});

describe("list window in the page state", () => {
  const page = (total: number, ...ids: string[]) => ({ page: 0, rows: ids.map((id) => ({ id }) as ReferenceSummary), total });

  it("a page asked for an earlier window is dropped; one for the current window fills it", () => {
    const replaced = after([{ type: "listReplaced", query: "?q=a", replies: [{ ...page(150, "a"), page: 1 }] }]);
    expect([replaced.rowWindow.epoch, replaced.rowWindow.query]).toEqual([1, "?q=a"]);
    expect(after([{ type: "listPage", epoch: 0, reply: page(150, "old") }], replaced)).toBe(replaced);
    const filled = after([{ type: "listPage", epoch: 1, reply: page(150, "b") }], replaced);
    expect([filled.rowWindow.rows[0]?.id, filled.rowWindow.rows[100]?.id]).toEqual(["b", "a"]);
  });
});
