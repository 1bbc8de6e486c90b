// The whole page: the app shell, which receives every drag over the window (and keeps the file
// drag's overlay), and its regions. The middle column comes first in the page's order, so that Tab
// reaches the search box early; the style sheet still draws the sidebar on its left.
import { memo, useReducer, type DragEvent } from "react";
import { BackendBanner } from "./BackendBanner";
import { useActions } from "./context";
import { DetailPanel } from "./DetailPanel";
import { carriesFiles, dragStep, droppedEntries, NO_DRAG } from "./drag";
import { DropOverlay } from "./DropOverlay";
import { DropZone } from "./DropZone";
import { FilterPanel } from "./FilterPanel";
import { LibraryImport } from "./LibraryImport";
import { MiddlePanel } from "./MiddlePanel";
import { QueuePanel } from "./QueuePanel";
import { Reader } from "./Reader";
import { SettingsPanel } from "./SettingsPanel";
import { TopBar } from "./TopBar";
import { UpdateToast } from "./UpdateToast";

export function App() {
  const { drop } = useActions();
  const [drag, step] = useReducer(dragStep, NO_DRAG);

  // Only drags that carry files are handled; for those the webview's own handling (opening the
  // dropped file) is always suppressed.
  const onFileDrag = (handle: (event: DragEvent) => void) => (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    handle(event);
  };

  return (
    <div
      className="app-shell"
      onDragEnter={onFileDrag(() => step("enter"))}
      onDragOver={onFileDrag((event) => {
        event.dataTransfer.dropEffect = "copy";
        step("over");
      })}
      onDragLeave={onFileDrag(() => step("leave"))}
      onDrop={onFileDrag((event) => {
        step("drop");
        const { files, folders } = droppedEntries(event.dataTransfer);
        drop(files, folders);
      })}
    >
      {drag.overlay && <DropOverlay />}
      <Regions />
    </div>
  );
}

// The page's regions, each drawn again by its own reading of the state, never by a drag.
const Regions = memo(function Regions() {
  return (
    <>
      <TopBar />
      <BackendBanner />
      <main className="library-layout">
        <MiddlePanel />
        <aside className="sidebar">
          <DropZone />
          <QueuePanel />
          <FilterPanel />
        </aside>
        <DetailPanel />
      </main>
      <UpdateToast />
      <SettingsPanel />
      <LibraryImport />
      <Reader />
    </>
  );
});
