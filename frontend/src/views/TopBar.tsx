// The top bar: brand, subtitle, a quiet notice of the backend's background work, and the counters
// (the listed references; the chunks of the whole library, as the backend counts them) with the
// refresh and settings buttons.
import { BookOpen, Library, RefreshCw, Settings } from "lucide-react";
import { useActions, usePageState } from "./context";
import { Spinner } from "./Spinner";

export function TopBar() {
  const { rowWindow, workNotice, chunksTotal } = usePageState();
  const { refresh, setSettingsOpen } = useActions();
  return (
    <header className="topbar">
      <div className="brand-block">
        <div className="brand">Carrel</div>
        <div className="subtitle">本機醫學文獻庫</div>
      </div>
      <div className="status-strip">
        {/* Always present, so that assistive technology announces the notice when it appears. */}
        <span className="work-notice" role="status" aria-live="polite" title={workNotice?.title || undefined}>
          {workNotice && (
            <>
              {workNotice.kind !== "cards" && <Spinner size={13} />}
              {workNotice.text}
            </>
          )}
        </span>
        <span className="status-pill" data-testid="listed-count">
          <Library size={16} aria-hidden="true" />
          {rowWindow.total} 篇
        </span>
        <span className="status-pill" data-testid="listed-chunks">
          <BookOpen size={16} aria-hidden="true" />
          {chunksTotal ?? "—"} 個切塊
        </span>
        <button type="button" className="status-pill icon-pill" title="重新整理" aria-label="重新整理" onClick={() => void refresh()}>
          <RefreshCw size={16} aria-hidden="true" />
        </button>
        <button type="button" className="status-pill icon-pill" title="設定" aria-label="設定" onClick={() => setSettingsOpen(true)}>
          <Settings size={16} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
