// The reader: one reference's stored PDF inside the page, docked beside the chat and the list,
// with page navigation, zoom, find within the article, and the passage a source or hit points to
// marked. Opening another place of the same article keeps the article open and only moves there.
// Esc closes it.
import { ChevronDown, ChevronLeft, ChevronRight, ChevronUp, ExternalLink, Maximize2, Search, X, ZoomIn, ZoomOut } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { inShell } from "../bridge";
import { pdfUrl } from "../api";
import type { ReaderState } from "../state";
import { titleText } from "../display";
import { useActions, usePageState } from "./context";
import type { FindCount, PdfReader } from "./pdfReader";
import { Spinner } from "./Spinner";

// pdf.js explains a failure in English and in its own terms; the reader says what it means here.
const LOAD_FAILED = "無法讀取這篇文獻的 PDF";
const ZOOM_STEP = 1.2;

function ReaderPanel({ reader, baseUrl }: { reader: ReaderState; baseUrl: string }) {
  const { closeReader, openPdf } = useActions();
  const { selectedDetail } = usePageState("selectedDetail");
  const { target, opening } = reader;
  const container = useRef<HTMLDivElement>(null);
  const view = useRef<PdfReader | null>(null);
  const latest = useRef(target);
  const [pageCount, setPageCount] = useState(0);
  const [page, setPage] = useState(target.page);
  const [pageInput, setPageInput] = useState(String(target.page));
  const [scale, setScale] = useState(1);
  const [error, setError] = useState("");
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<FindCount | null>(null);
  const [marked, setMarked] = useState<boolean | null>(null);
  const url = pdfUrl(baseUrl, target.referenceId);

  useEffect(() => {
    latest.current = target;
  }, [target]);

  useEffect(() => {
    container.current?.focus({ preventScroll: true });
  }, []);

  useEffect(() => {
    let gone = false;
    let made: PdfReader | null = null;
    import("./pdfReader")
      .then(({ PdfReader }) => {
        if (gone || !container.current) return;
        made = new PdfReader(container.current, url, latest.current, {
          loaded: setPageCount,
          failed: () => setError(LOAD_FAILED),
          page: (n) => {
            setPage(n);
            setPageInput(String(n));
          },
          scale: setScale,
          found: setFound,
          shown: (shown, didMark) => {
            if (shown === latest.current) setMarked(shown.passage ? didMark : null);
          },
        });
        view.current = made;
      })
      .catch(() => setError(LOAD_FAILED));
    return () => {
      gone = true;
      view.current = null;
      made?.destroy();
    };
  }, [url]);

  // A later opening of the same article moves the open view.
  useEffect(() => {
    setMarked(null);
    void view.current?.show(latest.current);
  }, [opening]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    closeReader();
  };
  const goToInput = () => {
    const n = Number.parseInt(pageInput, 10);
    if (Number.isFinite(n)) void view.current?.setPage(n);
    else setPageInput(String(page));
  };
  const find = (previous: boolean) => {
    if (query.trim()) void view.current?.find(query, previous);
  };
  const external = inShell() && selectedDetail?.id === target.referenceId && selectedDetail.pdf_path;

  return (
    <section className="reader-dock" role="dialog" aria-label={`閱讀：${titleText(target.title)}`} onKeyDown={onKeyDown}>
      <header className="reader-toolbar">
        <h2 className="reader-title" title={titleText(target.title)}>
          {titleText(target.title)}
        </h2>
        <div className="reader-group" aria-label="頁面">
          <button type="button" className="icon-button" title="上一頁" aria-label="上一頁" disabled={page <= 1} onClick={() => void view.current?.setPage(page - 1)}>
            <ChevronLeft size={16} aria-hidden="true" />
          </button>
          <input
            className="reader-page-input"
            aria-label="頁碼"
            inputMode="numeric"
            value={pageInput}
            onChange={(e) => setPageInput(e.currentTarget.value)}
            onBlur={goToInput}
            onKeyDown={(e) => e.key === "Enter" && goToInput()}
          />
          <span className="reader-page-count">/ {pageCount || "…"}</span>
          <button type="button" className="icon-button" title="下一頁" aria-label="下一頁" disabled={pageCount === 0 || page >= pageCount} onClick={() => void view.current?.setPage(page + 1)}>
            <ChevronRight size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="reader-group" aria-label="縮放">
          <button type="button" className="icon-button" title="縮小" aria-label="縮小" onClick={() => void view.current?.zoom(1 / ZOOM_STEP)}>
            <ZoomOut size={16} aria-hidden="true" />
          </button>
          <span className="reader-zoom" aria-live="polite">
            {Math.round(scale * 100)}%
          </span>
          <button type="button" className="icon-button" title="放大" aria-label="放大" onClick={() => void view.current?.zoom(ZOOM_STEP)}>
            <ZoomIn size={16} aria-hidden="true" />
          </button>
          <button type="button" className="icon-button" title="符合寬度" aria-label="符合寬度" onClick={() => void view.current?.zoom("page-width")}>
            <Maximize2 size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="reader-group reader-find">
          <Search size={15} aria-hidden="true" />
          <input
            type="search"
            aria-label="在文中尋找"
            placeholder="在文中尋找"
            value={query}
            onChange={(e) => {
              setQuery(e.currentTarget.value);
              setFound(null);
            }}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              find(e.shiftKey);
            }}
          />
          <span className="reader-find-count" aria-live="polite">
            {found ? (found.total ? `${found.current} / ${found.total}` : "找不到") : ""}
          </span>
          <button type="button" className="icon-button" title="上一個" aria-label="上一個" disabled={!query.trim()} onClick={() => find(true)}>
            <ChevronUp size={16} aria-hidden="true" />
          </button>
          <button type="button" className="icon-button" title="下一個" aria-label="下一個" disabled={!query.trim()} onClick={() => find(false)}>
            <ChevronDown size={16} aria-hidden="true" />
          </button>
        </div>
        {external && (
          <button type="button" className="icon-button" title="以外部程式開啟" aria-label="以外部程式開啟" onClick={() => void openPdf(false)}>
            <ExternalLink size={16} aria-hidden="true" />
          </button>
        )}
        <button type="button" className="icon-button" title="關閉" aria-label="關閉閱讀器" onClick={closeReader}>
          <X size={18} aria-hidden="true" />
        </button>
      </header>
      {marked === false && (
        <p className="reader-note" role="status">
          未能在此頁標出引用段落。
        </p>
      )}
      <div className="reader-body">
        {error ? (
          <p className="reader-error" role="alert">
            {error}
          </p>
        ) : (
          pageCount === 0 && (
            <div className="reader-loading">
              <Spinner size={18} />
              載入 PDF
            </div>
          )
        )}
        <div className="reader-scroll" ref={container} tabIndex={0}>
          <div className="pdfViewer" />
        </div>
      </div>
    </section>
  );
}

// Loads the reader's code and starts its worker ahead of a first opening.
export function preloadReader(): void {
  void import("./pdfReader");
}

export function Reader() {
  const { reader, baseUrl } = usePageState("reader", "baseUrl");
  // Another article is a new view; the same one keeps its view and moves.
  return reader ? <ReaderPanel key={reader.target.referenceId} reader={reader} baseUrl={baseUrl} /> : null;
}
