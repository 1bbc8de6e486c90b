// The drop zone at the top of the sidebar, with the file picker behind its button.
import { CloudUpload, FileText } from "lucide-react";
import { useRef, type DragEvent } from "react";
import { carriesFiles } from "./drag";
import { useActions, usePageState } from "./context";

export function DropZone() {
  const { dropzoneActive } = usePageState();
  const { importFiles, setDropzoneActive } = useActions();
  const picker = useRef<HTMLInputElement>(null);

  const onDragOver = (event: DragEvent) => {
    if (carriesFiles(event)) setDropzoneActive(true);
  };

  return (
    <section className={dropzoneActive ? "dropzone active" : "dropzone"} onDragOver={onDragOver} onDragLeave={() => setDropzoneActive(false)}>
      <CloudUpload size={34} aria-hidden="true" />
      <h2>匯入 PDF</h2>
      <p>可一次拖放多份醫學文獻 PDF。</p>
      <button type="button" className="primary-button" onClick={() => picker.current?.click()}>
        <FileText size={17} aria-hidden="true" />
        選擇檔案
      </button>
      <input
        ref={picker}
        type="file"
        multiple
        accept="application/pdf,.pdf"
        hidden
        aria-hidden="true"
        tabIndex={-1}
        data-testid="file-picker"
        onChange={(event) => {
          const files = Array.from(event.currentTarget.files ?? []);
          event.currentTarget.value = "";
          if (files.length) void importFiles(files);
        }}
      />
    </section>
  );
}
