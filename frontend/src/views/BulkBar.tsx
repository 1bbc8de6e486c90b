// The list's bulk actions: check every reference the filters match; the export menu (the format,
// the filtered list, the checked ones); and, on a line of their own, for the checked ones copy
// their APA reference list, delete them (the button counts the deletes while they run) or uncheck
// them.
import { CheckSquare, ChevronDown, Copy, Download, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { EXPORT_FORMATS, type ExportFormat } from "../checks";
import { useActions, usePageState } from "./context";
import { Spinner } from "./Spinner";

type CopyStatus = "idle" | "copying" | "copied" | "error";
const COPY_LABELS: Record<CopyStatus, string> = { idle: "複製 APA 參考文獻", copying: "產生中", copied: "已複製", error: "複製失敗" };
const COPIED_MS = 1800;

// A button that opens the export choices below it; a click elsewhere or Escape closes them.
function ExportMenu({ count }: { count: number }) {
  const { rowWindow } = usePageState("rowWindow");
  const { exportReferences } = useActions();
  const [format, setFormat] = useState<ExportFormat>("bibtex");
  const [open, setOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const exportNow = (checkedOnly: boolean) => {
    void exportReferences(format, checkedOnly);
    setOpen(false);
  };

  return (
    <div className="export-menu" ref={menu}>
      <button type="button" className="secondary-button" aria-haspopup="true" aria-expanded={open} title="匯出" aria-label="匯出" onClick={() => setOpen(!open)}>
        <Download size={15} aria-hidden="true" />
        <ChevronDown size={13} aria-hidden="true" />
      </button>
      {open && (
        <div className="export-menu-panel" role="group" aria-label="匯出">
          <select aria-label="匯出格式" value={format} onChange={(e) => setFormat(e.currentTarget.value as ExportFormat)}>
            {EXPORT_FORMATS.map(({ format: f, label }) => (
              <option key={f} value={f}>
                {label}
              </option>
            ))}
          </select>
          <button type="button" className="secondary-button" disabled={rowWindow.total === 0} onClick={() => exportNow(false)}>
            匯出列表
          </button>
          {count > 0 && (
            <button type="button" className="secondary-button" onClick={() => exportNow(true)}>
              匯出所選
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function BulkBar() {
  const { checks, rowWindow, deleting } = usePageState("checks", "rowWindow", "deleting");
  const { checkAllMatching, clearChecks, copyBibliography, deleteChecked } = useActions();
  const [copy, setCopy] = useState<CopyStatus>("idle");
  const count = checks.ids.size;

  useEffect(() => {
    if (copy !== "copied") return;
    const timer = setTimeout(() => setCopy("idle"), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copy]);

  const onCopy = () => {
    setCopy("copying");
    copyBibliography().then(
      () => setCopy("copied"),
      () => setCopy("error"),
    );
  };

  return (
    <>
      <div className="bulk-bar">
        <button type="button" className="icon-button" title="全選符合條件" aria-label="全選符合條件" disabled={rowWindow.total === 0} onClick={() => void checkAllMatching()}>
          <CheckSquare size={16} aria-hidden="true" />
        </button>
        <ExportMenu count={count} />
      </div>
      {count > 0 && (
        <div className="bulk-checked" role="group" aria-label="已勾選的文獻">
          <strong data-testid="checked-count">已選 {count} 篇</strong>
          <button type="button" className="secondary-button" onClick={onCopy} aria-live="polite">
            <Copy size={15} aria-hidden="true" />
            {COPY_LABELS[copy]}
          </button>
          <button type="button" className="secondary-button danger-text" disabled={deleting !== null} onClick={() => void deleteChecked()} aria-live="polite">
            {deleting ? <Spinner size={15} /> : <Trash2 size={15} aria-hidden="true" />}
            {deleting ? `刪除中 ${deleting.done} / ${deleting.total}` : "刪除所選"}
          </button>
          <button type="button" className="icon-button" title="取消勾選" aria-label="取消勾選" onClick={clearChecks}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      )}
    </>
  );
}
