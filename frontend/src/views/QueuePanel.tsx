// The import queue: the newest eight items with their stage, name and message.
import { CircleAlert, CircleCheck, FileText } from "lucide-react";
import { memo } from "react";
import type { ImportItem } from "../importBatch";
import { useActions, usePageState } from "./context";
import { Spinner } from "./Spinner";

export const QUEUE_SHOWN = 8;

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
  }
}

const QueueItem = memo(function QueueItem({ item, onSelect }: { item: ImportItem; onSelect: (id: string) => void }) {
  const { referenceId } = item;
  return (
    <button
      type="button"
      className={`import-item ${item.stage}`}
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
  );
});

export function QueuePanel() {
  const { importQueue } = usePageState();
  const { select } = useActions();
  return (
    <section className="queue-panel" aria-label="匯入進度">
      <h2 className="panel-title">匯入佇列</h2>
      {importQueue.length === 0 ? (
        <p className="muted-note">尚無匯入任務</p>
      ) : (
        <div className="import-list" aria-live="polite">
          {importQueue.slice(0, QUEUE_SHOWN).map((item) => (
            <QueueItem key={item.id} item={item} onSelect={select} />
          ))}
        </div>
      )}
    </section>
  );
}
