// The list of references: one memoised row per entry, so that a redraw of the page redraws only
// the rows whose reference or selection changed.
import { Library } from "lucide-react";
import { memo, startTransition, useDeferredValue, useEffect, useState } from "react";
import { authorsText, studyTypeLabel, titleText, yearText } from "../display";
import type { ReferenceSummary } from "../types";

export const ROW_KEYWORDS = 4;

const ReferenceRow = memo(function ReferenceRow({
  reference: r,
  selected,
  onSelect,
}: {
  reference: ReferenceSummary;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  const keywords = (r.keywords ?? []).slice(0, ROW_KEYWORDS);
  return (
    <button type="button" className={selected ? "reference-row selected" : "reference-row"} aria-pressed={selected} onClick={() => onSelect(r.id)}>
      <span className="row-main">
        <span className="row-title">{titleText(r.title)}</span>
        <span className="row-abstract">{r.abstract ? r.abstract : "無摘要"}</span>
        <span className="row-meta">
          <span className="pill">{authorsText(r.authors)}</span>
          <span className="pill">{yearText(r.year)}</span>
          <span className="pill">{studyTypeLabel(r.study_type_category)}</span>
          <span className="pill">{r.chunks_count} chunks</span>
        </span>
      </span>
      {keywords.length > 0 && (
        <span className="keyword-strip">
          {keywords.map((k, i) => (
            <span key={`${i}-${k}`} className="pill">
              {k}
            </span>
          ))}
        </span>
      )}
    </button>
  );
});

// A large list never holds up typing, clicking or scrolling: a new list is drawn in a render that
// React may interrupt, and the first time the rows are drawn in steps, the first ones at once.
const FIRST_ROWS = 40;
const ROWS_PER_STEP = 200;

function useRowsShown(total: number): number {
  const [count, setCount] = useState(FIRST_ROWS);
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => startTransition(() => setCount((c) => c + ROWS_PER_STEP)));
    return () => clearTimeout(timer);
  }, [count, total]);
  return Math.min(count, total);
}

export const ReferenceList = memo(function ReferenceList({
  list: newestList,
  selectedId,
  onSelect,
}: {
  list: ReferenceSummary[];
  selectedId: string;
  onSelect: (id: string) => void;
}) {
  const list = useDeferredValue(newestList);
  const shown = useRowsShown(list.length);
  if (list.length === 0) {
    return (
      <div className="empty-state">
        <Library size={34} aria-hidden="true" />
        <strong>文獻庫目前是空的</strong>
        <p>匯入 PDF 後會建立資訊層卡、全文切塊與向量。</p>
      </div>
    );
  }
  return (
    <div className="reference-list" aria-label="文獻列表">
      {list.slice(0, shown).map((r) => (
        <ReferenceRow key={r.id} reference={r} selected={r.id === selectedId} onSelect={onSelect} />
      ))}
    </div>
  );
});
