// The library's filters, and the two requests built from them: the list query and the chat filters.
import { DEFAULT_SORT, sortParams, type ListSort } from "./listSort";
import type { ChatFilters, ChatHistoryItem, ChatRequest, IndexResponse } from "./types";

export interface Filters {
  q: string;
  author: string;
  year_min: string;
  year_max: string;
  tag: string;
  study_type: string;
}

export const EMPTY_FILTERS: Filters = { q: "", author: "", year_min: "", year_max: "", tag: "", study_type: "" };

const CHAT_FILTER_KEYS = ["author", "year_min", "year_max", "tag", "study_type"] as const;

// "?q=…&author=…&sort=…" for GET /references, in that order, each only when set; "" without
// parameters.
export function listQuery(filters: Filters, sort: ListSort = DEFAULT_SORT): string {
  const params = new URLSearchParams();
  const q = filters.q.trim();
  if (q) params.append("q", q);
  for (const key of CHAT_FILTER_KEYS) if (filters[key]) params.append(key, filters[key]);
  for (const [key, value] of sortParams(sort)) params.append(key, value);
  const text = params.toString();
  return text ? `?${text}` : "";
}

// True when any filter other than the search text is set.
export function hasFacetFilter(filters: Filters): boolean {
  return CHAT_FILTER_KEYS.some((key) => filters[key] !== "");
}

// True when any filter, the search text included, narrows the list.
export function hasAnyFilter(filters: Filters): boolean {
  return filters.q.trim() !== "" || hasFacetFilter(filters);
}

// True when the year range starts after it ends, so that nothing can match.
export function yearsReversed(filters: Filters): boolean {
  return filters.year_min !== "" && filters.year_max !== "" && Number(filters.year_min) > Number(filters.year_max);
}

// How many references the whole library holds: every reference counts once among the study types.
export function libraryCount(facets: IndexResponse): number {
  return facets.study_types.reduce((sum, item) => sum + item.count, 0);
}

export function chatFilters(filters: Filters): ChatFilters {
  const out: ChatFilters = {};
  for (const key of CHAT_FILTER_KEYS) if (filters[key]) out[key] = filters[key];
  return out;
}

export const CHAT_HISTORY_LENGTH = 8;
export const CHAT_TOP_K = 10;

export function chatRequest(question: string, thread: readonly ChatHistoryItem[], filters: Filters): ChatRequest {
  return {
    question: question.trim(),
    history: thread.slice(-CHAT_HISTORY_LENGTH).map(({ role, content }) => ({ role, content })),
    top_k: CHAT_TOP_K,
    filters: chatFilters(filters),
  };
}
