// The library tab: search bar ("/" elsewhere on the page goes to it), active-filter chips, error
// box, list header on one line (the number of matching references, the bulk actions, the density
// and the sort order), the column heads of the compact list and the list.
import { ArrowDown, ArrowDownWideNarrow, ArrowUp, ArrowUpNarrowWide, CircleAlert, Library, Search, SearchX, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { storeDensity, storedDensity, type Density } from "../density";
import { hasAnyFilter, hasFacetFilter, libraryCount, yearsReversed } from "../filters";
import { studyTypeLabel } from "../display";
import { SORT_KEYS, reversed, sortBy, sortByHead, type SortKey } from "../listSort";
import { BulkBar } from "./BulkBar";
import { MessageText } from "./MessageText";
import { useActions, usePageState } from "./context";
import { ReferenceList } from "./ReferenceList";

const NOT_TYPED = ["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"];

// Whether a key pressed there is someone's typing (a checkbox or a button is not typed in).
function typing(target: EventTarget | null): boolean {
  if (target instanceof HTMLInputElement) return !NOT_TYPED.includes(target.type);
  return target instanceof HTMLElement && (target.isContentEditable || target.tagName === "TEXTAREA" || target.tagName === "SELECT");
}

function SearchBar() {
  const { filters } = usePageState("filters");
  const { setFilters } = useActions();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "/" || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
      event.preventDefault();
      input.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="searchbar">
      <Search size={18} aria-hidden="true" />
      <input
        ref={input}
        type="search"
        aria-keyshortcuts="/"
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
  const { filters } = usePageState("filters");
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
  const { listSort } = usePageState("listSort");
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

const DENSITIES: { density: Density; label: string }[] = [
  { density: "compact", label: "緊湊" },
  { density: "detailed", label: "詳細" },
];

function DensitySwitch({ density, onChange }: { density: Density; onChange: (density: Density) => void }) {
  return (
    <div className="density-switch" role="group" aria-label="列表密度">
      {DENSITIES.map((d) => (
        <button key={d.density} type="button" aria-pressed={density === d.density} onClick={() => onChange(d.density)}>
          {d.label}
        </button>
      ))}
    </div>
  );
}

const HEADS: { key: SortKey; label: string; className: string }[] = [
  { key: "title", label: "標題", className: "head-title" },
  { key: "first_author", label: "第一作者", className: "head-author" },
  { key: "year", label: "年份", className: "head-year" },
];

// The compact list's column heads: title, first author and year sort by their column.
function ColumnHeads() {
  const { listSort } = usePageState("listSort");
  const { setSort } = useActions();
  return (
    <div className="column-heads" role="row">
      {HEADS.map(({ key, label, className }) => {
        const active = listSort.key === key;
        const Arrow = listSort.order === "asc" ? ArrowUp : ArrowDown;
        return (
          <span key={key} role="columnheader" className={className} aria-sort={active ? (listSort.order === "asc" ? "ascending" : "descending") : "none"}>
            <button type="button" title={`依${label}排序`} onClick={() => setSort(sortByHead(listSort, key))}>
              {label}
              {active && <Arrow size={12} aria-hidden="true" />}
            </button>
          </span>
        );
      })}
      <span role="columnheader" className="head-journal">
        期刊
      </span>
      <span role="columnheader" className="head-category">
        類型
      </span>
    </div>
  );
}

// The list without rows: a library with nothing in it, or filters that match nothing (with the way
// back to the whole library).
function EmptyList() {
  const { filters, indexFacets } = usePageState("filters", "indexFacets");
  const { clearFilters } = useActions();
  const total = libraryCount(indexFacets);
  if (!hasAnyFilter(filters) || total === 0) {
    return (
      <div className="empty-state">
        <Library size={34} aria-hidden="true" />
        <strong>文獻庫目前是空的</strong>
        <p>匯入 PDF 後會建立資訊層卡、全文切塊與向量。</p>
      </div>
    );
  }
  return (
    <div className="empty-state" data-testid="no-match">
      <SearchX size={34} aria-hidden="true" />
      <strong>沒有符合條件的文獻</strong>
      <p>{yearsReversed(filters) ? `起始年份（${filters.year_min}）晚於結束年份（${filters.year_max}），沒有文獻能符合。` : `文獻庫的 ${total} 篇文獻都不符合目前的搜尋與篩選。`}</p>
      <button type="button" className="secondary-button" onClick={clearFilters}>
        清除篩選
      </button>
    </div>
  );
}

export function LibraryTab() {
  const { libraryError, listLoading, rowWindow, selectedId, checks } = usePageState("libraryError", "listLoading", "rowWindow", "selectedId", "checks");
  const { select, showRows, clickCheck } = useActions();
  const [density, setDensity] = useState<Density>(() => storedDensity(window.localStorage));
  const changeDensity = (next: Density) => {
    setDensity(next);
    storeDensity(window.localStorage, next);
  };
  return (
    <div className="library-tab">
      <SearchBar />
      <ActiveFilters />
      {libraryError && (
        <div className="error-box" role="alert">
          <CircleAlert size={18} aria-hidden="true" />
          <MessageText {...libraryError} />
        </div>
      )}
      <div className="list-bar">
        <div className="list-header" aria-live="polite">
          {listLoading ? "讀取中" : `${rowWindow.total} 筆結果`}
        </div>
        <BulkBar />
        <DensitySwitch density={density} onChange={changeDensity} />
        <SortControl />
      </div>
      {density === "compact" && rowWindow.total > 0 && <ColumnHeads />}
      {rowWindow.total === 0 ? (
        <EmptyList />
      ) : (
        <ReferenceList rows={rowWindow} density={density} selectedId={selectedId} checked={checks.ids} onSelect={select} onCheck={clickCheck} onShowRows={showRows} />
      )}
    </div>
  );
}
