// The library's loads: the list in pages — the pages in view reloaded as a new window when the
// filters or the sort change (debounced, from the top) or on a refresh (where the list stands), and
// single missing pages fetched as rows come into view — and the facet load; each reload and facet
// load applies only its newest reply. Also the automatic selection (see selection.ts).
import { listQuery } from "../filters";
import { missingPages, pagesCovering, type PageReply } from "../paging";
import { userMessage } from "../messages";
import { automaticSelection } from "../selection";
import { backendReachable, type Store } from "../state";
import { facets as readFacets, referencePage } from "../api";
import { latestOnly } from "./latest";
import { watch } from "./watch";

export const LIST_DEBOUNCE_MS = 180;
export const LIST_FALLBACK = "讀取文獻庫失敗";
export const FACETS_FALLBACK = "讀取索引失敗";

export interface Library {
  refresh(): Promise<void>;
  // Holds the automatic selection until a list requested from now on has arrived (after a delete),
  // so that it never picks from the list as it stood before.
  holdSelection(): void;
  // The rows the list shows now (first and last index): pages around them not yet fetched are.
  showRows(first: number, last: number): void;
  stop(): void;
}

export function startLibrary(store: Store): Library {
  const reloads = latestOnly();
  const facets = latestOnly();
  // Reloads in flight, so that `listLoading` stays up while any of them runs.
  let reloadsInFlight = 0;
  // The automatic selection waits while set: the number of reloads started before the hold.
  let heldBefore: number | null = null;
  let shown = { first: 0, last: 0 };
  // Single pages in flight, by "epoch:page" of the window they are for.
  const fills = new Map<string, AbortController>();

  const queryInForce = () => listQuery(store.get().filters, store.get().listSort);
  const report = (error: unknown, fallback: string) => store.dispatch({ type: "libraryError", ...userMessage(error, fallback) });

  const fetchPage = (query: string, page: number, signal: AbortSignal): Promise<PageReply> => referencePage(store.get().baseUrl, query, page, signal);

  const cancelFills = () => {
    for (const controller of fills.values()) controller.abort();
    fills.clear();
  };

  // Fetches each page around the shown rows that the window lacks, once, while the window answers
  // the query in force (otherwise a reload is on its way).
  const fill = () => {
    const s = store.get();
    const w = s.rowWindow;
    if (!s.baseUrlResolved || !backendReachable(s) || w.query !== queryInForce()) return;
    for (const page of missingPages(w, pagesCovering(shown.first, shown.last, w.total))) {
      const key = `${w.epoch}:${page}`;
      if (fills.has(key)) continue;
      const controller = new AbortController();
      fills.set(key, controller);
      fetchPage(w.query, page, controller.signal)
        .then((reply) => {
          if (!controller.signal.aborted) store.dispatch({ type: "listPage", epoch: w.epoch, reply });
        })
        .catch((error) => {
          if (!controller.signal.aborted) report(error, LIST_FALLBACK);
        })
        .finally(() => {
          if (fills.get(key) === controller) fills.delete(key);
        });
    }
  };

  // Reloads the pages in view together, as a new window; those at the top when `fromTop` and the
  // query differs from the window's, since the list returns to the top only for another query.
  const reload = async (fromTop: boolean): Promise<void> => {
    const s = store.get();
    const query = queryInForce();
    if (fromTop && s.rowWindow.query !== query) shown = { first: 0, last: shown.last - shown.first };
    const pages = pagesCovering(shown.first, shown.last, s.rowWindow.query === query ? s.rowWindow.total : Infinity);
    cancelFills();
    const load = reloads.start();
    reloadsInFlight += 1;
    store.dispatch({ type: "listStarted" });
    try {
      const replies = await Promise.all(pages.map((page) => fetchPage(query, page, load.signal)));
      if (!load.current()) return;
      if (heldBefore !== null && load.number > heldBefore) heldBefore = null;
      store.dispatch({ type: "listReplaced", query, replies });
    } catch (error) {
      if (load.current()) report(error, LIST_FALLBACK);
    } finally {
      reloadsInFlight -= 1;
      store.dispatch({ type: "listLoading", loading: reloadsInFlight > 0 });
    }
  };

  const loadFacets = async () => {
    const load = facets.start();
    try {
      const reply = await readFacets(store.get().baseUrl, load.signal);
      if (load.current()) store.dispatch({ type: "facetsLoaded", facets: reply });
    } catch (error) {
      if (load.current()) report(error, FACETS_FALLBACK);
    }
  };

  // A change of what the loads ask for (filters, sort, backend) supersedes the loads in flight.
  const stopFacets = watch(
    store,
    (s) => [s.baseUrl, s.baseUrlResolved && backendReachable(s)],
    (s) => {
      if (!s.baseUrlResolved || !backendReachable(s)) return;
      void loadFacets();
      return facets.cancel;
    },
  );

  const stopList = watch(
    store,
    (s) => {
      const f = s.filters;
      return [s.baseUrl, s.baseUrlResolved, backendReachable(s), f.q, f.author, f.year_min, f.year_max, f.tag, f.study_type, s.listSort];
    },
    (s) => {
      if (!s.baseUrlResolved || !backendReachable(s)) return;
      const timer = setTimeout(() => void reload(true), LIST_DEBOUNCE_MS);
      return () => {
        clearTimeout(timer);
        reloads.cancel();
        cancelFills();
      };
    },
  );

  const stopFill = watch(store, (s) => [s.rowWindow], fill);

  const stopSelection = watch(
    store,
    (s) => [s.rowWindow, s.selectedDetail, s.selectedId, s.selectionAutomatic],
    (s) => {
      if (heldBefore !== null) return;
      const id = automaticSelection(s);
      if (id !== null) store.dispatch({ type: "select", id, automatic: true });
    },
  );

  return {
    async refresh() {
      await Promise.all([reload(false), loadFacets()]);
    },
    holdSelection() {
      heldBefore = reloads.started();
    },
    showRows(first, last) {
      shown = { first, last };
      fill();
    },
    stop() {
      stopFacets();
      stopList();
      stopFill();
      stopSelection();
      reloads.cancel();
      facets.cancel();
      cancelFills();
    },
  };
}
