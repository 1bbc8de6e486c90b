// The drop zone at the top of the sidebar, with the file and folder pickers behind its buttons and
// the library import (匯入文獻庫). It lights up while a file drag is over it.
import { CloudUpload, FileText, FolderOpen, LibraryBig } from "lucide-react";
import { useRef, useState, type ChangeEvent, type DragEvent } from "react";
import { carriesFiles } from "./drag";
import { useActions } from "./context";

export function DropZone() {
  const [active, setActive] = useState(false);
  const { importFiles, importFolder, libraryImport } = useActions();
  const picker = useRef<HTMLInputElement>(null);
  const folderPicker = useRef<HTMLInputElement>(null);

  // The chosen files, once: the input is emptied so that the same choice counts again next time.
  const chosen = (handle: (files: File[]) => void) => (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.currentTarget.files ?? []);
    event.currentTarget.value = "";
    if (files.length) handle(files);
  };

  const onDragOver = (event: DragEvent) => {
    if (carriesFiles(event)) setActive(true);
  };

  return (
    <section className={active ? "dropzone active" : "dropzone"} onDragOver={onDragOver} onDragLeave={() => setActive(false)} onDrop={() => setActive(false)}>
      <CloudUpload size={34} aria-hidden="true" />
      <h2>匯入 PDF</h2>
      <p>可一次拖放多份醫學文獻 PDF 或整個資料夾。</p>
      <div className="dropzone-buttons">
        <button type="button" className="primary-button" onClick={() => picker.current?.click()}>
          <FileText size={17} aria-hidden="true" />
          選擇檔案
        </button>
        <button type="button" className="secondary-button" onClick={() => folderPicker.current?.click()}>
          <FolderOpen size={17} aria-hidden="true" />
          選擇資料夾
        </button>
        <button type="button" className="secondary-button" onClick={libraryImport.open}>
          <LibraryBig size={17} aria-hidden="true" />
          匯入文獻庫
        </button>
      </div>
      <input
        ref={picker}
        type="file"
        multiple
        accept="application/pdf,.pdf"
        hidden
        aria-hidden="true"
        tabIndex={-1}
        data-testid="file-picker"
        onChange={chosen(importFiles)}
      />
      <input
        ref={folderPicker}
        type="file"
        {...{ webkitdirectory: "" }}
        hidden
        aria-hidden="true"
        tabIndex={-1}
        data-testid="folder-picker"
        onChange={chosen(importFolder)}
      />
    </section>
  );
}
