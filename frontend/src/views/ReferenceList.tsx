// The list of references, drawn virtually: a box as tall as all the rows, holding only the rows in
// view and a few beyond, each at its place; a row whose page has not arrived shows a placeholder.
// The list tells the page which rows it shows (their pages are fetched), returns to the top when
// the query changes, and moves the selection with the arrow keys. Each row has a checkbox (a
// shift-click checks a range). A compact row is one line (title, first author, year, journal,
// category); a detailed row is a card with the abstract and keywords. Either marks a retracted
// reference 已撤回. It is drawn only while rows match; the library tab tells when none do.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import type { Density } from "../density";
import { authorsText, firstAuthorText, studyTypeLabel, titleText, yearText } from "../display";
import { isRetracted } from "../notices";
import { rowsInView, type RowWindow } from "../paging";
import type { ReferenceSummary } from "../types";

export const ROW_KEYWORDS = 4;
// Kept in step with .reference-row, .reference-row.compact and .reference-list in styles.css:
// a row's height, the space between rows and the checkbox's offset from the row's top.
const GEOMETRY: Record<Density, { height: number; gap: number; check: number }> = {
  compact: { height: 30, gap: 0, check: 7 },
  detailed: { height: 176, gap: 10, check: 14 },
};
// Rows drawn beyond the visible ones on either side.
const DRAWN_MARGIN = 4;

type Geometry = (typeof GEOMETRY)[Density];
const placeAt = (g: Geometry, index: number): CSSProperties => ({ top: index * (g.height + g.gap), height: g.height });

function RetractedMark({ reference: r }: { reference: ReferenceSummary }) {
  return isRetracted(r.notices) ? <span className="pill retracted-pill">已撤回</span> : null;
}

function DetailedRowText({ reference: r }: { reference: ReferenceSummary }) {
  const keywords = (r.keywords ?? []).slice(0, ROW_KEYWORDS);
  return (
    <>
      <span className="row-main">
        <span className="row-title">{titleText(r.title)}</span>
        <span className="row-abstract">{r.abstract ? r.abstract : "無摘要"}</span>
        <span className="row-meta">
          <RetractedMark reference={r} />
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
    </>
  );
}

function CompactRowText({ reference: r }: { reference: ReferenceSummary }) {
  return (
    <>
      <span className="row-title" title={titleText(r.title)}>
        <RetractedMark reference={r} />
        {titleText(r.title)}
      </span>
      <span className="row-author">{firstAuthorText(r.authors)}</span>
      <span className="row-year">{yearText(r.year)}</span>
      <span className="row-journal">{r.journal}</span>
      <span className="row-category">
        <span className="pill">{studyTypeLabel(r.study_type_category)}</span>
      </span>
    </>
  );
}

const ReferenceRow = memo(function ReferenceRow({
  reference: r,
  index,
  density,
  selected,
  checked,
  onSelect,
  onCheck,
}: {
  reference: ReferenceSummary;
  index: number;
  density: Density;
  selected: boolean;
  checked: boolean;
  onSelect: (id: string) => void;
  onCheck: (index: number, shift: boolean) => void;
}) {
  const g = GEOMETRY[density];
  return (
    <>
      <input
        type="checkbox"
        className={`row-check ${density}`}
        style={{ top: index * (g.height + g.gap) + g.check }}
        checked={checked}
        aria-label={`勾選 ${titleText(r.title)}`}
        onChange={(event) => onCheck(index, (event.nativeEvent as MouseEvent).shiftKey === true)}
      />
      <button
        type="button"
        className={`reference-row ${density}${selected ? " selected" : ""}`}
        style={placeAt(g, index)}
        data-row={index}
        aria-pressed={selected}
        onClick={() => onSelect(r.id)}
      >
        {density === "compact" ? <CompactRowText reference={r} /> : <DetailedRowText reference={r} />}
      </button>
    </>
  );
});

// The scroll position and height of the list's box, read again on every scroll and resize.
function useViewport(box: RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState({ top: 0, height: 0 });
  const measure = useCallback(() => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  }, [box]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [box, measure]);
  return { view, measure };
}

export const ReferenceList = memo(function ReferenceList({
  rows: w,
  density,
  selectedId,
  checked,
  onSelect,
  onCheck,
  onShowRows,
}: {
  rows: RowWindow;
  density: Density;
  selectedId: string;
  checked: ReadonlySet<string>;
  onSelect: (id: string) => void;
  onCheck: (index: number, shift: boolean) => void;
  onShowRows: (first: number, last: number) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const { view, measure } = useViewport(box);
  const g = GEOMETRY[density];
  const { first, last } = rowsInView(view.top, view.height, g.height + g.gap, w.total);
  // The row to bring into view and focus once drawn, after an arrow key moved the selection to it.
  const focusRow = useRef<number | null>(null);

  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = 0;
    measure();
  }, [w.query, measure]);

  useEffect(() => {
    if (last >= first) onShowRows(first, last);
  }, [first, last, onShowRows]);

  useEffect(() => {
    if (focusRow.current === null) return;
    const row = box.current?.querySelector<HTMLElement>(`[data-row="${focusRow.current}"]`);
    focusRow.current = null;
    row?.scrollIntoView({ block: "nearest" });
    row?.focus({ preventScroll: true });
  });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const at = w.rows.findIndex((r) => r?.id === selectedId);
    const next = at < 0 ? first : Math.min(w.total - 1, Math.max(0, at + (event.key === "ArrowDown" ? 1 : -1)));
    const row = w.rows[next];
    if (!row) return;
    focusRow.current = next;
    onSelect(row.id);
  };

  const drawn: ReactNode[] = [];
  for (let i = Math.max(0, first - DRAWN_MARGIN); i <= Math.min(w.total - 1, last + DRAWN_MARGIN); i++) {
    const r = w.rows[i];
    drawn.push(
      r ? (
        <ReferenceRow key={r.id} reference={r} index={i} density={density} selected={r.id === selectedId} checked={checked.has(r.id)} onSelect={onSelect} onCheck={onCheck} />
      ) : (
        <div key={`hole-${i}`} className="row-placeholder" style={placeAt(g, i)} aria-hidden="true" />
      ),
    );
  }
  return (
    <div ref={box} className={`reference-list ${density}`} aria-label="文獻列表" onScroll={measure} onKeyDown={onKeyDown}>
      <div className="reference-rows" style={{ height: w.total * (g.height + g.gap) - g.gap }}>
        {drawn}
      </div>
    </div>
  );
});
