// The full-window notice shown while files are dragged over the page. It lets every pointer and
// drag event through, so it never counts as a place the drag enters or leaves.
import { CloudUpload } from "lucide-react";

export function DropOverlay() {
  return (
    <div className="drop-overlay" role="status" aria-live="polite">
      <div className="drop-card">
        <CloudUpload size={42} aria-hidden="true" />
        <strong>放開以匯入 PDF</strong>
        <span>支援多檔匯入，會排入左側佇列。</span>
      </div>
    </div>
  );
}
