// The list of references: one memoised row per entry, so that a redraw of the page redraws only
// the rows whose reference or selection changed.
import { Library } from "lucide-react";
import { memo } from "react";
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
      <div className="row-main">
        <h3>{titleText(r.title)}</h3>
        <p className="row-abstract">{r.abstract ? r.abstract : "無摘要"}</p>
        <div className="row-meta">
          <span className="pill">{authorsText(r.authors)}</span>
          <span className="pill">{yearText(r.year)}</span>
          <span className="pill">{studyTypeLabel(r.study_type_category)}</span>
          <span className="pill">{r.chunks_count} chunks</span>
        </div>
      </div>
      {keywords.length > 0 && (
        <div className="keyword-strip">
          {keywords.map((k, i) => (
            <span key={`${i}-${k}`} className="pill">
              {k}
            </span>
          ))}
        </div>
      )}
    </button>
  );
});

export const ReferenceList = memo(function ReferenceList({
  list,
  selectedId,
  onSelect,
}: {
  list: ReferenceSummary[];
  selectedId: string;
  onSelect: (id: string) => void;
}) {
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
      {list.map((r) => (
        <ReferenceRow key={r.id} reference={r} selected={r.id === selectedId} onSelect={onSelect} />
      ))}
    </div>
  );
});
