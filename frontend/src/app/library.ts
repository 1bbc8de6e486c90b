// The library's loads: the debounced, abortable list load; the facet load; the refresh of both;
// and the automatic selection (see selection.ts).
import { listQuery } from "../filters";
import { failureMessage, isAbort } from "../reply";
import { automaticSelection } from "../selection";
import { backendReachable, type Store } from "../state";
import type { IndexResponse, ReferenceSummary } from "../types";
import { call } from "./http";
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
  // Loads in flight, so that `listLoading` stays up while any of them runs.
  let listsInFlight = 0;
  let listsStarted = 0;
  // The automatic selection waits while set: the number of list loads started before the hold.
  let heldBefore: number | null = null;

  const loadList = async (signal?: AbortSignal): Promise<void> => {
    const { baseUrl, filters } = store.get();
    const number = ++listsStarted;
    listsInFlight += 1;
    store.dispatch({ type: "listStarted" });
    try {
      const list = (await call(baseUrl, `/references${listQuery(filters)}`, { signal })) as ReferenceSummary[];
      if (heldBefore !== null && number > heldBefore) heldBefore = null;
      store.dispatch({ type: "listLoaded", list: Array.isArray(list) ? list : [] });
    } catch (error) {
      if (!isAbort(error)) store.dispatch({ type: "libraryError", message: failureMessage(error, LIST_FALLBACK) });
    } finally {
      listsInFlight -= 1;
      store.dispatch({ type: "listLoading", loading: listsInFlight > 0 });
    }
  };

  const loadFacets = async (): Promise<void> => {
    const { baseUrl } = store.get();
    try {
      const facets = (await call(baseUrl, "/index")) as IndexResponse;
      store.dispatch({ type: "facetsLoaded", facets });
    } catch (error) {
      store.dispatch({ type: "libraryError", message: failureMessage(error, FACETS_FALLBACK) });
    }
  };

  const stopFacets = watch(
    store,
    (s) => [s.baseUrl, s.baseUrlResolved && backendReachable(s)],
    (s) => {
      if (s.baseUrlResolved && backendReachable(s)) void loadFacets();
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
      const controller = new AbortController();
      const timer = setTimeout(() => void loadList(controller.signal), LIST_DEBOUNCE_MS);
      return () => {
        clearTimeout(timer);
        controller.abort();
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
      heldBefore = listsStarted;
    },
    stop() {
      stopFacets();
      stopList();
      stopSelection();
    },
  };
}
