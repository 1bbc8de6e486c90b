// The top bar: brand, subtitle, a quiet notice of the backend's background work, the embedding
// model's failure to load with what still works, and the counters of the whole library whatever
// the filters (its references; its chunks, as the backend counts them) with the refresh and
// settings buttons.
import { BookOpen, CircleAlert, Library, RefreshCw, Settings } from "lucide-react";
import { libraryCount } from "../filters";
import { useActions, usePageState } from "./context";
import { MessageText } from "./MessageText";
import { Spinner } from "./Spinner";

const EMBEDDING_DOWN = "語意模型無法載入：匯入照常，新文獻可用關鍵字找到；語意搜尋與問答的語意比對待模型恢復後運作";

function EmbeddingProblem({ reason }: { reason: string }) {
  return (
    <span className="embedding-problem" role="status" data-testid="embedding-problem">
      <CircleAlert size={14} aria-hidden="true" />
      <MessageText message={EMBEDDING_DOWN} detail={reason} />
    </span>
  );
}

export function TopBar() {
  const { indexFacets, workNotice, chunksTotal, embeddingError } = usePageState("indexFacets", "workNotice", "chunksTotal", "embeddingError");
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
        {embeddingError !== null && <EmbeddingProblem reason={embeddingError} />}
        <span className="status-pill" data-testid="listed-count">
          <Library size={16} aria-hidden="true" />
          {libraryCount(indexFacets)} 篇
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
