// The import queue: its progress (ended of all, done, failed, waiting), the actions on the whole
// queue (cancel the waiting imports, clear the ended ones), and every item in a scrolling list with
// its stage, name and message (a failure's own words in full under 詳細); a failed or cancelled
// item can run again, and one that failed or whose card waits for want of an API key offers the
// settings panel; an import that likely repeats an older reference says so, links to it and can be
// deleted after a confirmation.
import { Ban, CircleAlert, CircleCheck, FileText, Info, RotateCcw, Settings, Trash2 } from "lucide-react";
import { memo, useCallback } from "react";
import { queueCounts, type ImportItem } from "../importBatch";
import { useActions, usePageState } from "./context";
import { DuplicateNote } from "./Duplicates";
import { Spinner } from "./Spinner";

function StageIcon({ stage }: { stage: ImportItem["stage"] }) {
  switch (stage) {
    case "queued":
      return <FileText size={16} aria-hidden="true" />;
    case "processing":
      return <Spinner size={16} />;
    case "done":
      return <CircleCheck size={16} aria-hidden="true" />;
    case "error":
      return <CircleAlert size={16} aria-hidden="true" />;
    case "cancelled":
      return <Ban size={16} aria-hidden="true" />;
    case "note":
      return <Info size={16} aria-hidden="true" />;
  }
}

const QueueItem = memo(function QueueItem({
  item,
  onSelect,
  onRetry,
  onSettings,
  onDelete,
}: {
  item: ImportItem;
  onSelect: (id: string) => void;
  onRetry: (itemId: string) => void;
  onSettings: () => void;
  onDelete: (itemId: string) => void;
}) {
  const { referenceId } = item;
  return (
    <>
      <div className={`import-item ${item.stage}`}>
        <button
          type="button"
          className="import-main"
          title={`${item.fileName}\n${item.message}`}
          aria-disabled={referenceId ? undefined : true}
          onClick={() => referenceId && onSelect(referenceId)}
        >
          <span className="stage-icon">
            <StageIcon stage={item.stage} />
          </span>
          <span className="import-text">
            <strong>{item.fileName}</strong>
            <span>{item.message}</span>
          </span>
        </button>
        {item.needsModel && (
          <button type="button" className="icon-button import-settings" title="設定 API 金鑰" aria-label="設定 API 金鑰" onClick={onSettings}>
            <Settings size={15} aria-hidden="true" />
          </button>
        )}
        {item.retryable && (
          <button type="button" className="icon-button import-retry" title={`重試 ${item.fileName}`} aria-label={`重試 ${item.fileName}`} onClick={() => onRetry(item.id)}>
            <RotateCcw size={15} aria-hidden="true" />
          </button>
        )}
      </div>
      {item.stage === "error" && item.detail && (
        <details className="message-detail import-detail">
          <summary>詳細</summary>
          <span className="message-detail-text">{item.detail}</span>
        </details>
      )}
      {item.duplicates && (
        <DuplicateNote
          duplicates={item.duplicates}
          onSelect={onSelect}
          action={
            <button type="button" className="secondary-button" onClick={() => onDelete(item.id)}>
              <Trash2 size={14} aria-hidden="true" />
              刪除此副本
            </button>
          }
        />
      )}
    </>
  );
});

function QueueSummary({ queue }: { queue: ImportItem[] }) {
  const { cancelWaitingImports, clearFinishedImports } = useActions();
  const c = queueCounts(queue);
  return (
    <div className="queue-summary">
      <div className="queue-counts" aria-live="polite">
        <strong data-testid="queue-progress">
          {c.settled} / {c.total}
        </strong>
        <span>成功 {c.done}</span>
        <span>失敗 {c.failed}</span>
        {c.waiting > 0 && <span>等待 {c.waiting}</span>}
      </div>
      <div className="queue-actions">
        <button type="button" className="secondary-button" disabled={c.waiting === 0} onClick={cancelWaitingImports}>
          取消等待中
        </button>
        <button type="button" className="secondary-button" disabled={c.finished === 0} onClick={clearFinishedImports}>
          清除已完成
        </button>
      </div>
    </div>
  );
}

export function QueuePanel() {
  const { importQueue } = usePageState("importQueue");
  const { select, retryImport, setSettingsOpen, deleteImported } = useActions();
  const openSettings = useCallback(() => setSettingsOpen(true), [setSettingsOpen]);
  return (
    <section className="queue-panel" aria-label="匯入進度">
      <h2 className="panel-title">匯入佇列</h2>
      {importQueue.length === 0 ? (
        <p className="muted-note">尚無匯入任務</p>
      ) : (
        <>
          <QueueSummary queue={importQueue} />
          <div className="import-list">
            {importQueue.map((item) => (
              <QueueItem key={item.id} item={item} onSelect={select} onRetry={retryImport} onSettings={openSettings} onDelete={deleteImported} />
            ))}
          </div>
        </>
      )}
    </section>
  );
}
