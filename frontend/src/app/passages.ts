// The passages of a searched text: while the library is searched for a text, one semantic search
// (debounced like the list) finds the chunks nearest to it across the library, so that the detail
// panel can list the selected reference's and open the reader at each. A failed search finds none.
import type { Store } from "../state";
import { searchPassages } from "../api";
import { LIST_DEBOUNCE_MS } from "./library";
import { watch } from "./watch";

export const HIT_LIMIT = 50;

export function startPassages(store: Store): () => void {
  return watch(
    store,
    (s) => [s.filters.q.trim(), s.baseUrl, s.baseUrlResolved],
    (s) => {
      const query = s.filters.q.trim();
      store.dispatch({ type: "searchHits", hits: [] });
      if (!query || !s.baseUrlResolved) return;
      let cancelled = false;
      const timer = setTimeout(() => {
        searchPassages(s.baseUrl, query, HIT_LIMIT)
          .then((hits) => {
            if (!cancelled) store.dispatch({ type: "searchHits", hits });
          })
          .catch(() => {
            // Without the embedding model there are no passages to show; the list still answers.
          });
      }, LIST_DEBOUNCE_MS);
      return () => {
        cancelled = true;
        clearTimeout(timer);
      };
    },
  );
}
