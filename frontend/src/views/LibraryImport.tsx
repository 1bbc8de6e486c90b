// The library import dialog (匯入文獻庫): the path of a .bib, .ris or .json file (typed here, or
// dropped on the shell's window), then its preview: how many entries, how many with their PDF
// found, and the others with their reason, copyable as text; 匯入 queues those with a PDF. Esc closes.
import { Copy, LibraryBig, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { inShell } from "../bridge";
import { writeClipboard } from "../clipboard";
import { FORMAT_LABELS, entryLabel, missingText, problemLabel, splitEntries } from "../libraryFile";
import type { LibraryReadResponse } from "../types";
import { useActions, usePageState } from "./context";
import { Spinner } from "./Spinner";

function Preview({ reply }: { reply: LibraryReadResponse }) {
  const { libraryImport } = useActions();
  const [copied, setCopied] = useState("");
  const { found, missing } = splitEntries(reply.entries);
  const copy = () =>
    writeClipboard(missingText(missing)).then(
      () => setCopied("已複製"),
      () => setCopied("複製失敗"),
    );
  return (
    <div className="library-preview">
      <p data-testid="library-summary">
        {FORMAT_LABELS[reply.format]}：共 {reply.entries.length} 筆，{found.length} 筆找到 PDF
      </p>
      {missing.length > 0 && (
        <>
          <div className="library-missing-head">
            <span>未找到 PDF 的 {missing.length} 筆</span>
            <button type="button" className="secondary-button" onClick={() => void copy()}>
              <Copy size={14} aria-hidden="true" />
              複製清單
            </button>
            {copied && <span className="settings-note">{copied}</span>}
          </div>
          <ul className="library-missing" aria-label="未找到 PDF 的條目">
            {missing.map((entry, index) => (
              <li key={`${entry.key}-${index}`}>
                <span>{entryLabel(entry)}</span>
                <span className="settings-note">{problemLabel(entry)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      <div className="settings-actions">
        <button type="button" className="primary-button" disabled={found.length === 0} onClick={libraryImport.importFound}>
          匯入 {found.length} 筆
        </button>
      </div>
    </div>
  );
}

export function LibraryImport() {
  const { libraryImport: dialog } = usePageState("libraryImport");
  const { libraryImport } = useActions();
  const input = useRef<HTMLInputElement>(null);
  const open = dialog !== null;

  // Esc closes the dialog wherever the focus is (a button disabled while reading drops it).
  useEffect(() => {
    if (!open) return;
    input.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      libraryImport.close();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open, libraryImport]);

  if (!dialog) return null;
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void libraryImport.read();
  };
  return (
    <div className="modal-backdrop">
      <div className="settings-panel" role="dialog" aria-modal="true" aria-labelledby="library-import-title">
        <header className="settings-header">
          <h2 id="library-import-title">
            <LibraryBig size={18} aria-hidden="true" />
            匯入文獻庫
          </h2>
          <button type="button" className="icon-button" title="關閉" aria-label="關閉" onClick={libraryImport.close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <form className="settings-form" onSubmit={onSubmit}>
          <div className="settings-field">
            <label htmlFor="library-path">文獻庫檔案（.bib、.ris 或 .json）的路徑</label>
            <div className="settings-secret">
              <input
                ref={input}
                id="library-path"
                type="text"
                value={dialog.path}
                placeholder="/home/me/library.bib"
                onChange={(e) => libraryImport.setPath(e.target.value)}
              />
              <button type="submit" className="secondary-button" disabled={dialog.reading || !dialog.path.trim()}>
                {dialog.reading ? <Spinner size={14} /> : null}
                讀取
              </button>
            </div>
            {inShell() && <span className="settings-note">也可以把檔案拖放到視窗上。</span>}
          </div>
        </form>
        {dialog.error && (
          <p className="error-box" role="alert">
            {dialog.error}
          </p>
        )}
        {dialog.reply && <Preview key={dialog.path} reply={dialog.reply} />}
      </div>
    </div>
  );
}
