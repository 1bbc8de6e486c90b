// The list's sort orders: the keys the backend sorts by, each key's own default direction, and the
// request parameters that differ from the backend's default (newest first).
export type SortKey = "added" | "year" | "title" | "first_author";
export type SortOrder = "asc" | "desc";

export interface ListSort {
  key: SortKey;
  order: SortOrder;
}

export const SORT_KEYS: readonly { key: SortKey; label: string }[] = [
  { key: "added", label: "加入時間" },
  { key: "year", label: "年份" },
  { key: "title", label: "標題" },
  { key: "first_author", label: "第一作者" },
];

// Times and years read newest first, texts from A.
export function defaultOrder(key: SortKey): SortOrder {
  return key === "added" || key === "year" ? "desc" : "asc";
}

export const DEFAULT_SORT: ListSort = { key: "added", order: "desc" };

// A change of key starts from that key's own direction.
export function sortBy(key: SortKey): ListSort {
  return { key, order: defaultOrder(key) };
}

export function reversed(sort: ListSort): ListSort {
  return { key: sort.key, order: sort.order === "asc" ? "desc" : "asc" };
}

// A click on a column head: that column in its own direction, or the other way when the list is
// already sorted by it.
export function sortByHead(sort: ListSort, key: SortKey): ListSort {
  return sort.key === key ? reversed(sort) : sortBy(key);
}

// `sort` unless it is the default key, `order` unless it is the key's default direction.
export function sortParams(sort: ListSort): [string, string][] {
  const params: [string, string][] = [];
  if (sort.key !== DEFAULT_SORT.key) params.push(["sort", sort.key]);
  if (sort.order !== defaultOrder(sort.key)) params.push(["order", sort.order]);
  return params;
}
