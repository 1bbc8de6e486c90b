// Starts everything the page does besides drawing: the backend link, the library loads, the
// searched text's passages, the detail panel, imports and updates. The returned actions are what
// the views call; `stop` clears every timer and subscription and drops replies that arrive later.
import { startBulk, type Bulk } from "./bulk";
import { startChat } from "./chat";
import { startDetail } from "./detail";
import { startImports } from "./imports";
import { startLibrary } from "./library";
import { startLibraryImport, type LibraryImport } from "./libraryImport";
import { startLink } from "./link";
import { startPassages } from "./passages";
import { loadSettings, saveSettings } from "./settings";
import { startUpdates } from "./updates";
import type { Filters } from "../filters";
import type { ListSort } from "../listSort";
import type { ReaderTarget } from "../sources";
import type { Store, Tab } from "../state";
import type { CardFields, ModelSettings, ModelSettingsChange } from "../types";

// The bulk actions over checked references come from the bulk module as they are.
export interface PageActions extends Bulk {
  libraryImport: LibraryImport;
  select(id: string): void;
  setFilters(change: Partial<Filters>): void;
  clearFilters(): void;
  setSort(sort: ListSort): void;
  showRows(first: number, last: number): void;
  refresh(): Promise<void>;
  copyApa(): Promise<void>;
  deleteSelected(): Promise<void>;
  saveCorrections(change: Partial<CardFields>): Promise<void>;
  regenerateCard(): Promise<void>;
  openPdf(folder: boolean): Promise<void>;
  setTab(tab: Tab): void;
  openReader(target: ReaderTarget): void;
  closeReader(): void;
  setChatInput(text: string): void;
  ask(): Promise<void>;
  stopAnswer(): void;
  retryAnswer(answerId: string): Promise<void>;
  importFiles(files: readonly File[]): void;
  importFolder(files: readonly File[]): void;
  retryImport(itemId: string): void;
  deleteImported(itemId: string): Promise<void>;
  cancelWaitingImports(): void;
  clearFinishedImports(): void;
  // Dropped files, and the names of dropped folders (which a plain browser cannot read).
  drop(files: readonly File[], folders: readonly string[]): void;
  installUpdate(): Promise<void>;
  dismissUpdate(): void;
  setSettingsOpen(open: boolean): void;
  loadSettings(): Promise<ModelSettings>;
  saveSettings(change: ModelSettingsChange): Promise<ModelSettings>;
}

export function startPage(store: Store, confirm: (message: string) => boolean): { actions: PageActions; stop(): void } {
  const mark = { cancelled: false };
  // Order of a start: the update check first, then the base URL, then everything waiting on it.
  const updates = startUpdates(store);
  const stopLink = startLink(store, mark);
  const library = startLibrary(store);
  const detail = startDetail(store, library, confirm);
  // A library file dropped on the shell's window is read at once (the reader starts just below).
  const imports = startImports(store, library, confirm, (path) => void libraryImport.read(path));
  const libraryImport = startLibraryImport(store, imports);
  const bulk = startBulk(store, library, confirm);
  const stopPassages = startPassages(store);
  const chat = startChat(store);
  const d = store.dispatch;

  const actions: PageActions = {
    libraryImport,
    select: (id) => d({ type: "select", id }),
    setFilters: (change) => d({ type: "filters", change }),
    clearFilters: () => d({ type: "clearFilters" }),
    setSort: (sort) => d({ type: "sort", sort }),
    showRows: (first, last) => library.showRows(first, last),
    refresh: () => library.refresh(),
    copyApa: () => detail.copyApa(),
    deleteSelected: () => detail.deleteSelected(),
    saveCorrections: (change) => detail.saveCorrections(change),
    regenerateCard: () => detail.regenerateCard(),
    openPdf: (folder) => detail.openPdf(folder),
    setTab: (tab) => d({ type: "tab", tab }),
    openReader: (target) => d({ type: "openReader", target }),
    closeReader: () => d({ type: "closeReader" }),
    setChatInput: (text) => d({ type: "chatInput", text }),
    ask: () => chat.ask(),
    stopAnswer: () => chat.stop(),
    retryAnswer: (answerId) => chat.retry(answerId),
    importFiles: (files) => imports.importFiles(files),
    importFolder: (files) => imports.importFolder(files),
    retryImport: (itemId) => imports.retry(itemId),
    deleteImported: (itemId) => imports.deleteImported(itemId),
    cancelWaitingImports: () => imports.cancelWaiting(),
    clearFinishedImports: () => imports.clearFinished(),
    drop(files, folders) {
      imports.droppedFolders(folders);
      if (files.length) imports.importFiles(files);
    },
    installUpdate: () => updates.install(),
    dismissUpdate: () => updates.dismiss(),
    clickCheck: (index, shift) => bulk.clickCheck(index, shift),
    checkAllMatching: () => bulk.checkAllMatching(),
    clearChecks: () => bulk.clearChecks(),
    copyBibliography: () => bulk.copyBibliography(),
    exportReferences: (format, checkedOnly) => bulk.exportReferences(format, checkedOnly),
    deleteChecked: () => bulk.deleteChecked(),
    setSettingsOpen: (open) => d({ type: "settingsOpen", open }),
    loadSettings: () => loadSettings(store),
    saveSettings: (change) => saveSettings(store, change),
  };

  return {
    actions,
    stop() {
      mark.cancelled = true;
      updates.stop();
      stopLink();
      library.stop();
      stopPassages();
      detail.stop();
      imports.stop();
      chat.end();
    },
  };
}
