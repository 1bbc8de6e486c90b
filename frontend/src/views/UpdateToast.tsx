// The floating update notice in the lower left corner, shown while the update state has a message.
import { CircleAlert, Download, X } from "lucide-react";
import { installUnderway } from "../state";
import { useActions, usePageState } from "./context";
import { Spinner } from "./Spinner";

export function UpdateToast() {
  const { updateState, pendingUpdate } = usePageState("updateState", "pendingUpdate");
  const { installUpdate, dismissUpdate } = useActions();
  const { status, message, progress } = updateState;
  if (!message) return null;
  const underway = installUnderway({ updateState });
  const offerable = pendingUpdate !== null && status === "available";
  const icon = underway ? <Spinner size={17} /> : status === "error" ? <CircleAlert size={17} aria-hidden="true" /> : <Download size={17} aria-hidden="true" />;
  return (
    <div className={`update-toast ${status}`} role="status" aria-live="polite">
      <button type="button" className="update-toast-main" disabled={!offerable} onClick={() => void installUpdate()}>
        {icon}
        <span>{message}</span>
      </button>
      {status === "available" && (
        <button type="button" className="update-toast-action" disabled={!offerable} onClick={() => void installUpdate()}>
          更新
        </button>
      )}
      {!underway && (
        <button type="button" className="update-toast-close" title="暫時關閉" aria-label="暫時關閉" onClick={dismissUpdate}>
          <X size={15} aria-hidden="true" />
        </button>
      )}
      {typeof progress === "number" && <progress className="update-progress" max={100} value={progress} aria-label="更新下載進度" />}
    </div>
  );
}
