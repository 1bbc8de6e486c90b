// The list's bulk actions: check every reference the filters match, export the filtered list, and
// for the checked ones copy their APA reference list, export them, delete them or uncheck them.
import { CheckSquare, Copy, Download, Trash2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { EXPORT_FORMATS, type ExportFormat } from "../checks";
import { useActions, usePageState } from "./context";

type CopyStatus = "idle" | "copying" | "copied" | "error";
const COPY_LABELS: Record<CopyStatus, string> = { idle: "複製 APA 參考文獻", copying: "產生中", copied: "已複製", error: "複製失敗" };
const COPIED_MS = 1800;

export function BulkBar() {
  const { checks, rowWindow } = usePageState();
  const { checkAllMatching, clearChecks, copyBibliography, exportReferences, deleteChecked } = useActions();
  const [format, setFormat] = useState<ExportFormat>("bibtex");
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
    <div className="bulk-bar">
      <button type="button" className="secondary-button" disabled={rowWindow.total === 0} onClick={() => void checkAllMatching()}>
        <CheckSquare size={15} aria-hidden="true" />
        全選符合條件
      </button>
      <select aria-label="匯出格式" value={format} onChange={(e) => setFormat(e.currentTarget.value as ExportFormat)}>
        {EXPORT_FORMATS.map(({ format: f, label }) => (
          <option key={f} value={f}>
            {label}
          </option>
        ))}
      </select>
      <button type="button" className="secondary-button" disabled={rowWindow.total === 0} onClick={() => exportReferences(format, false)}>
        <Download size={15} aria-hidden="true" />
        匯出列表
      </button>
      {count > 0 && (
        <div className="bulk-checked" role="group" aria-label="已勾選的文獻">
          <strong data-testid="checked-count">已選 {count} 篇</strong>
          <button type="button" className="secondary-button" onClick={onCopy} aria-live="polite">
            <Copy size={15} aria-hidden="true" />
            {COPY_LABELS[copy]}
          </button>
          <button type="button" className="secondary-button" onClick={() => exportReferences(format, true)}>
            <Download size={15} aria-hidden="true" />
            匯出所選
          </button>
          <button type="button" className="secondary-button danger-text" onClick={() => void deleteChecked()}>
            <Trash2 size={15} aria-hidden="true" />
            刪除所選
          </button>
          <button type="button" className="icon-button" title="取消勾選" aria-label="取消勾選" onClick={clearChecks}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}
