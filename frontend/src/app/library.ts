// The library's loads: the debounced list load; the facet load; the refresh of both, each kind
// applying only its newest reply; and the automatic selection (see selection.ts).
import { listQuery } from "../filters";
import { failureMessage } from "../reply";
import { automaticSelection } from "../selection";
import { backendReachable, type Store } from "../state";
import type { IndexResponse, ReferenceSummary } from "../types";
import { call } from "./http";
import { latestOnly, type Latest, type Load } from "./latest";
import { watch } from "./watch";

export const LIST_DEBOUNCE_MS = 180;
export const LIST_FALLBACK = "讀取文獻庫失敗";
export const FACETS_FALLBACK = "讀取索引失敗";

export interface Library {
  refresh(): Promise<void>;
  // Holds the automatic selection until a list requested from now on has arrived (after a delete),
  // so that it never picks from the list as it stood before.
  holdSelection(): void;
  stop(): void;
}

export function startLibrary(store: Store): Library {
  const lists = latestOnly();
  const facets = latestOnly();
  // Loads in flight, so that `listLoading` stays up while any of them runs.
  let listsInFlight = 0;
  // The automatic selection waits while set: the number of list loads started before the hold.
  let heldBefore: number | null = null;

  // Requests `path` as the newest load of `latest`; its reply is applied, or its failure reported,
  // only while no newer load has started.
  const loadNewest = async (latest: Latest, path: string, fallback: string, apply: (reply: unknown, load: Load) => void) => {
    const load = latest.start();
    try {
      const reply = await call(store.get().baseUrl, path, { signal: load.signal });
      if (load.current()) apply(reply, load);
    } catch (error) {
      if (load.current()) store.dispatch({ type: "libraryError", message: failureMessage(error, fallback) });
    }
  };

  const loadList = async (): Promise<void> => {
    listsInFlight += 1;
    store.dispatch({ type: "listStarted" });
    try {
      await loadNewest(lists, `/references${listQuery(store.get().filters)}`, LIST_FALLBACK, (list, load) => {
        if (heldBefore !== null && load.number > heldBefore) heldBefore = null;
        store.dispatch({ type: "listLoaded", list: Array.isArray(list) ? (list as ReferenceSummary[]) : [] });
      });
    } finally {
      listsInFlight -= 1;
      store.dispatch({ type: "listLoading", loading: listsInFlight > 0 });
    }
  };

  const loadFacets = () => loadNewest(facets, "/index", FACETS_FALLBACK, (reply) => store.dispatch({ type: "facetsLoaded", facets: reply as IndexResponse }));

  // A change of what the loads ask for (filters, backend) supersedes the loads in flight.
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
      return [s.baseUrl, s.baseUrlResolved, backendReachable(s), f.q, f.author, f.year_min, f.year_max, f.tag, f.study_type];
    },
    (s) => {
      if (!s.baseUrlResolved || !backendReachable(s)) return;
      const timer = setTimeout(() => void loadList(), LIST_DEBOUNCE_MS);
      return () => {
        clearTimeout(timer);
        lists.cancel();
      };
    },
  );

  const stopSelection = watch(
    store,
    (s) => [s.referenceList, s.selectedDetail, s.selectedId, s.selectionAutomatic],
    (s) => {
      if (heldBefore !== null) return;
      const id = automaticSelection(s);
      if (id !== null) store.dispatch({ type: "select", id, automatic: true });
    },
  );

  return {
    async refresh() {
      await Promise.all([loadList(), loadFacets()]);
    },
    holdSelection() {
      heldBefore = lists.started();
    },
    stop() {
      stopFacets();
      stopList();
      stopSelection();
      lists.cancel();
      facets.cancel();
    },
  };
}
