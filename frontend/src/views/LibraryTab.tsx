// The library tab: search bar, active-filter chips, error box, list header (the number of matching
// references and the sort order), the bulk actions and the list.
import { ArrowDownWideNarrow, ArrowUpNarrowWide, CircleAlert, Search, X } from "lucide-react";
import { hasFacetFilter } from "../filters";
import { studyTypeLabel } from "../display";
import { SORT_KEYS, reversed, sortBy, type SortKey } from "../listSort";
import { BulkBar } from "./BulkBar";
import { useActions, usePageState } from "./context";
import { ReferenceList } from "./ReferenceList";

function SearchBar() {
  const { filters } = usePageState();
  const { setFilters } = useActions();
  return (
    <div className="searchbar">
      <Search size={18} aria-hidden="true" />
      <input
        type="search"
        value={filters.q}
        placeholder="搜尋標題、摘要、作者、關鍵詞"
        aria-label="搜尋標題、摘要、作者、關鍵詞"
        onChange={(e) => setFilters({ q: e.currentTarget.value })}
      />
      {filters.q !== "" && (
        <button type="button" className="icon-button" title="清除搜尋" aria-label="清除搜尋" onClick={() => setFilters({ q: "" })}>
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

function ActiveFilters() {
  const { filters } = usePageState();
  const { clearFilters } = useActions();
  if (!hasFacetFilter(filters)) {
    return (
      <div className="active-filters">
        <span className="chip">全部文獻</span>
      </div>
    );
  }
  return (
    <div className="active-filters">
      {filters.author && <span className="chip">作者：{filters.author}</span>}
      {(filters.year_min || filters.year_max) && (
        <span className="chip">
          年份：{filters.year_min || "最早"}～{filters.year_max || "最新"}
        </span>
      )}
      {filters.study_type && <span className="chip">研究類型：{studyTypeLabel(filters.study_type)}</span>}
      {filters.tag && <span className="chip">關鍵詞：{filters.tag}</span>}
      <button type="button" className="chip chip-button" onClick={clearFilters}>
        清除篩選
      </button>
    </div>
  );
}

function SortControl() {
  const { listSort } = usePageState();
  const { setSort } = useActions();
  const ascending = listSort.order === "asc";
  const Icon = ascending ? ArrowUpNarrowWide : ArrowDownWideNarrow;
  return (
    <div className="sort-control">
      <select aria-label="排序方式" value={listSort.key} onChange={(e) => setSort(sortBy(e.currentTarget.value as SortKey))}>
        {SORT_KEYS.map(({ key, label }) => (
          <option key={key} value={key}>
            {label}
          </option>
        ))}
      </select>
      <button
        type="button"
        className="icon-button sort-order"
        title={ascending ? "遞增：按下改為遞減" : "遞減：按下改為遞增"}
        aria-label={ascending ? "遞增" : "遞減"}
        onClick={() => setSort(reversed(listSort))}
      >
        <Icon size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export function LibraryTab() {
  const { libraryError, listLoading, rowWindow, selectedId, checks } = usePageState();
  const { select, showRows, clickCheck } = useActions();
  return (
    <div className="library-tab">
      <SearchBar />
      <ActiveFilters />
      {libraryError && (
        <div className="error-box" role="alert">
          <CircleAlert size={18} aria-hidden="true" />
          <span>{libraryError}</span>
        </div>
      )}
      <div className="list-bar">
        <div className="list-header" aria-live="polite">
          {listLoading ? "讀取中" : `${rowWindow.total} 筆結果`}
        </div>
        <BulkBar />
        <SortControl />
      </div>
      <ReferenceList rows={rowWindow} selectedId={selectedId} checked={checks.ids} onSelect={select} onCheck={clickCheck} onShowRows={showRows} />
    </div>
  );
}
