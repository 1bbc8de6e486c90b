// The filter panel: the facets of the whole library (authors, years, study types, keywords); each
// entry toggles its filter. A year range that starts after it ends is pointed out.
import { Funnel } from "lucide-react";
import { yearsReversed, type Filters } from "../filters";
import { studyTypeLabel } from "../display";
import type { NameFacetItem } from "../types";
import { useActions, usePageState } from "./context";

export const FACET_SHOWN = 12;

type NameFilter = "author" | "study_type" | "tag";

function FacetEntries({ items, filter, label }: { items: NameFacetItem[]; filter: NameFilter; label?: (name: string) => string }) {
  const { filters } = usePageState("filters");
  const { setFilters } = useActions();
  if (items.length === 0) return <p className="muted-note">尚無資料</p>;
  return (
    <div className="facet-list">
      {items.map((item) => {
        const active = filters[filter] === item.name;
        const text = label ? label(item.name) : item.name;
        return (
          <button
            key={item.name}
            type="button"
            className={active ? "facet-item active" : "facet-item"}
            aria-pressed={active}
            title={text}
            onClick={() => setFilters({ [filter]: active ? "" : item.name } as Partial<Filters>)}
          >
            <span className="facet-name">{text}</span>
            <span className="facet-count">{item.count}</span>
          </button>
        );
      })}
    </div>
  );
}

function YearRange() {
  const { indexFacets, filters } = usePageState("indexFacets", "filters");
  const { setFilters } = useActions();
  const years = [...new Set(indexFacets.years.map((y) => y.year))].sort((a, b) => a - b);
  return (
    <>
      <div className="year-range">
        <label>
          <span>起</span>
          <select value={filters.year_min} onChange={(e) => setFilters({ year_min: e.currentTarget.value })} aria-label="起始年份">
            <option value="">最早</option>
            {years.map((y) => (
              <option key={y} value={String(y)}>
                {y}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>迄</span>
          <select value={filters.year_max} onChange={(e) => setFilters({ year_max: e.currentTarget.value })} aria-label="結束年份">
            <option value="">最新</option>
            {[...years].reverse().map((y) => (
              <option key={y} value={String(y)}>
                {y}
              </option>
            ))}
          </select>
        </label>
      </div>
      {years.length === 0 && <p className="muted-note">尚無資料</p>}
      {yearsReversed(filters) && (
        <p className="field-problem" role="alert">
          起始年份晚於結束年份
        </p>
      )}
    </>
  );
}

export function FilterPanel() {
  const { indexFacets } = usePageState("indexFacets");
  return (
    <section className="filter-panel" aria-label="索引層">
      <h2 className="panel-title">
        <Funnel size={15} aria-hidden="true" />
        索引層
      </h2>
      <div className="facet-group">
        <h3>作者</h3>
        <FacetEntries items={indexFacets.authors.slice(0, FACET_SHOWN)} filter="author" />
      </div>
      <div className="facet-group">
        <h3>年份</h3>
        <YearRange />
      </div>
      <div className="facet-group">
        <h3>研究類型</h3>
        <FacetEntries items={indexFacets.study_types} filter="study_type" label={studyTypeLabel} />
      </div>
      <div className="facet-group">
        <h3>關鍵詞</h3>
        <FacetEntries items={indexFacets.keywords.slice(0, FACET_SHOWN)} filter="tag" />
      </div>
    </section>
  );
}
