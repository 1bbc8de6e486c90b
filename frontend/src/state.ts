// The page state: one record for the page's whole life, changed only by `reduce`. Every view is
// drawn from it. Nothing of it is stored; a reload starts from `INITIAL_STATE`.
import { NO_CHECKS, type Checks } from "./checks";
import { EMPTY_FILTERS, type Filters } from "./filters";
import { isFinished, type ImportItem } from "./importBatch";
import { DEFAULT_SORT, type ListSort } from "./listSort";
import { NEW_LIBRARY_IMPORT, type LibraryImportState } from "./libraryFile";
import { sameCheck, type NoticeCheck } from "./notices";
import { EMPTY_WINDOW, windowOf, withPage, type PageReply, type RowWindow } from "./paging";
import type { UpdateOffer } from "./bridge";
import type { ReaderTarget } from "./sources";
import type { ChatCitation, ChatQuote, ChatSource, IndexResponse, ReferenceDetail, SearchHit } from "./types";
import type { UserMessage } from "./messages";
import { sameNotice, type WorkNotice } from "./workNotice";

export const DEFAULT_BASE_URL = "http://127.0.0.1:8000";

export type BackendStatus = "checking" | "warming" | "ready" | "offline";
export type UpdateStatus = "idle" | "available" | "downloading" | "restarting" | "error";
export type CopyState = "idle" | "reviewing" | "copied" | "error";
export type Tab = "library" | "chat";

export interface UpdateState {
  status: UpdateStatus;
  message: string;
  progress?: number;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  citations?: ChatCitation[];
  // The numbered sources the answer was given, and the passages it quotes.
  sources?: ChatSource[];
  quotes?: ChatQuote[];
  // An answer still coming, stopped by the user or failed (`error` says why). Only answers that
  // ended go into the history of later questions.
  status?: "streaming" | "stopped" | "failed";
  error?: string;
}

// The open reader: its target, and a count of openings, so that opening the same place again
// goes there again.
export interface ReaderState {
  target: ReaderTarget;
  opening: number;
}

export interface PageState {
  baseUrl: string;
  baseUrlResolved: boolean;
  backendStatus: BackendStatus;
  // The backend's background work (model download, search index) as the last health reply told.
  workNotice: WorkNotice | null;
  // The backend's checks for retraction and correction notices, as the last health reply told.
  noticeCheck: NoticeCheck | null;
  // How many chunks the whole library holds, as the last health reply told; unknown before it.
  chunksTotal: number | null;
  // Why the embedding model cannot load, as the last health reply told; null while it can.
  embeddingError: string | null;
  updateState: UpdateState;
  pendingUpdate: UpdateOffer | null;
  // The list's rows fetched so far, page by page, for the query in force when they were asked for.
  rowWindow: RowWindow;
  indexFacets: IndexResponse;
  filters: Filters;
  // The passages nearest to the searched text, across the library; none without a search text.
  searchHits: SearchHit[];
  listSort: ListSort;
  listLoading: boolean;
  libraryError: UserMessage | null;
  // The deletes under way (of the checked references, say): how many of how many have ended.
  deleting: { done: number; total: number } | null;
  importQueue: ImportItem[];
  selectedId: string;
  // Whether the page chose the selection itself (the first listed reference), not the user.
  selectionAutomatic: boolean;
  selectedDetail: ReferenceDetail | null;
  apaText: string;
  detailLoading: boolean;
  copyState: CopyState;
  activeTab: Tab;
  chatMessages: ChatMessage[];
  chatInput: string;
  // Whether an answer is coming.
  chatLoading: boolean;
  reader: ReaderState | null;
  settingsOpen: boolean;
  // The library file import dialog, when open.
  libraryImport: LibraryImportState | null;
  // The checked references of the list; cleared when the filters or the sort change.
  checks: Checks;
}

export const INITIAL_STATE: PageState = {
  baseUrl: DEFAULT_BASE_URL,
  baseUrlResolved: false,
  backendStatus: "checking",
  workNotice: null,
  noticeCheck: null,
  chunksTotal: null,
  embeddingError: null,
  updateState: { status: "idle", message: "" },
  pendingUpdate: null,
  rowWindow: EMPTY_WINDOW,
  indexFacets: { authors: [], years: [], keywords: [], study_types: [] },
  filters: EMPTY_FILTERS,
  searchHits: [],
  listSort: DEFAULT_SORT,
  listLoading: false,
  libraryError: null,
  deleting: null,
  importQueue: [],
  selectedId: "",
  selectionAutomatic: false,
  selectedDetail: null,
  apaText: "",
  detailLoading: false,
  copyState: "idle",
  activeTab: "library",
  chatMessages: [],
  chatInput: "",
  chatLoading: false,
  reader: null,
  settingsOpen: false,
  libraryImport: null,
  checks: NO_CHECKS,
};

export type Action =
  | { type: "baseUrlResolved"; baseUrl: string | null }
  | { type: "backendStatus"; status: BackendStatus }
  | { type: "workNotice"; notice: WorkNotice | null }
  | { type: "noticeCheck"; check: NoticeCheck | null }
  | { type: "chunksTotal"; total: number }
  | { type: "embeddingError"; error: string | null }
  | { type: "filters"; change: Partial<Filters> }
  | { type: "clearFilters" }
  | { type: "sort"; sort: ListSort }
  | { type: "listLoading"; loading: boolean }
  | { type: "listStarted" }
  // The pages asked for together when the query changed or the list was refreshed: a new window.
  | { type: "listReplaced"; query: string; replies: PageReply[] }
  // A page asked for while scrolling the window of `epoch`.
  | { type: "listPage"; epoch: number; reply: PageReply }
  | { type: "facetsLoaded"; facets: IndexResponse }
  | { type: "searchHits"; hits: SearchHit[] }
  // A failure of the library's loads or actions; an empty message clears it.
  | { type: "libraryError"; message: string; detail?: string }
  | { type: "deleting"; progress: { done: number; total: number } | null }
  | { type: "select"; id: string; automatic?: boolean }
  | { type: "deleted" }
  | { type: "detailCleared" }
  | { type: "detailStarted" }
  | { type: "detailLoaded"; detail: ReferenceDetail; apa: string }
  | { type: "detailEnded" }
  // The copy state and the reviewed APA text belong to one reference: they change only its card.
  | { type: "copyState"; id: string; copyState: CopyState }
  | { type: "apaReviewed"; id: string; apa: string }
  | { type: "tab"; tab: Tab }
  // Opens the reader at a target and selects its reference.
  | { type: "openReader"; target: ReaderTarget }
  | { type: "closeReader" }
  | { type: "chatInput"; text: string }
  // A question and its answer to come; `replacing` names a failed answer whose exchange it asks
  // again. The input is cleared when it holds the question.
  | { type: "chatAsked"; question: ChatMessage; answer: ChatMessage; replacing?: string }
  | { type: "chatMessage"; id: string; change: Partial<ChatMessage> }
  // The answer has ended; `question` goes back into an empty input.
  | { type: "chatEnded"; id: string; change: Partial<ChatMessage>; question?: string }
  | { type: "queueAdd"; items: ImportItem[] }
  | { type: "queueItem"; id: string; change: Partial<ImportItem> }
  // Removes the items whose import has ended (or never started) and the notes; cancelled items
  // stay, to be run again.
  | { type: "queueClearFinished" }
  | { type: "settingsOpen"; open: boolean }
  // Opens (or changes) the library import dialog; null closes it.
  | { type: "libraryImport"; change: Partial<LibraryImportState> | null }
  | { type: "checks"; checks: Checks }
  | { type: "update"; updateState: UpdateState; pendingUpdate?: UpdateOffer | null };

export function reduce(state: PageState, action: Action): PageState {
  switch (action.type) {
    case "baseUrlResolved":
      return { ...state, baseUrl: action.baseUrl ?? state.baseUrl, baseUrlResolved: true };
    case "backendStatus":
      // Ready lasts while the backend answers: a model that loads later brings no warming banner
      // back. Only losing the backend ends it; it then comes back through warming or ready.
      if (state.backendStatus === action.status || (state.backendStatus === "ready" && action.status === "warming")) return state;
      return { ...state, backendStatus: action.status };
    case "workNotice":
      return sameNotice(state.workNotice, action.notice) ? state : { ...state, workNotice: action.notice };
    case "chunksTotal":
      return state.chunksTotal === action.total ? state : { ...state, chunksTotal: action.total };
    case "embeddingError":
      return state.embeddingError === action.error ? state : { ...state, embeddingError: action.error };
    case "noticeCheck":
      return sameCheck(state.noticeCheck, action.check) ? state : { ...state, noticeCheck: action.check };
    case "filters":
      return { ...state, filters: { ...state.filters, ...action.change }, checks: NO_CHECKS };
    case "clearFilters":
      return { ...state, filters: EMPTY_FILTERS, checks: NO_CHECKS };
    case "listLoading":
      return state.listLoading === action.loading ? state : { ...state, listLoading: action.loading };
    case "listStarted":
      return { ...state, listLoading: true, libraryError: null };
    case "sort":
      return { ...state, listSort: action.sort, checks: NO_CHECKS };
    case "listReplaced":
      return { ...state, rowWindow: windowOf(action.query, action.replies, state.rowWindow.epoch + 1) };
    case "listPage":
      return action.epoch === state.rowWindow.epoch ? { ...state, rowWindow: withPage(state.rowWindow, action.reply) } : state;
    case "facetsLoaded":
      return { ...state, indexFacets: action.facets };
    case "searchHits":
      return action.hits.length === 0 && state.searchHits.length === 0 ? state : { ...state, searchHits: action.hits };
    case "libraryError":
      return { ...state, libraryError: action.message ? { message: action.message, detail: action.detail ?? "" } : null };
    case "deleting":
      return { ...state, deleting: action.progress };
    case "select": {
      const selectionAutomatic = action.automatic ?? false;
      if (state.selectedId === action.id && state.selectionAutomatic === selectionAutomatic) return state;
      return { ...state, selectedId: action.id, selectionAutomatic };
    }
    case "deleted":
      return { ...state, selectedId: "", selectionAutomatic: false, selectedDetail: null };
    case "detailCleared":
      return { ...state, selectedDetail: null, apaText: "", detailLoading: false };
    case "detailStarted":
      return { ...state, detailLoading: true };
    case "detailLoaded":
      return { ...state, selectedDetail: action.detail, apaText: action.apa, copyState: "idle" };
    case "detailEnded":
      return { ...state, detailLoading: false };
    case "copyState":
      return state.selectedDetail?.id === action.id ? { ...state, copyState: action.copyState } : state;
    case "apaReviewed":
      return state.selectedDetail?.id === action.id ? { ...state, apaText: action.apa } : state;
    case "tab":
      return { ...state, activeTab: action.tab };
    case "openReader":
      return {
        ...state,
        selectedId: action.target.referenceId,
        selectionAutomatic: false,
        reader: { target: action.target, opening: (state.reader?.opening ?? 0) + 1 },
      };
    case "closeReader":
      return { ...state, reader: null };
    case "chatInput":
      return { ...state, chatInput: action.text };
    case "chatAsked": {
      const retried = state.chatMessages.findIndex((m) => m.id === action.replacing);
      const thread = retried > 0 ? state.chatMessages.filter((_, i) => i !== retried && i !== retried - 1) : state.chatMessages;
      const chatInput = state.chatInput.trim() === action.question.content ? "" : state.chatInput;
      return { ...state, chatMessages: [...thread, action.question, action.answer], chatInput, chatLoading: true };
    }
    case "chatMessage":
      return { ...state, chatMessages: state.chatMessages.map((m) => (m.id === action.id ? { ...m, ...action.change } : m)) };
    case "chatEnded": {
      const chatInput = action.question !== undefined && state.chatInput.trim() === "" ? action.question : state.chatInput;
      return { ...reduce(state, { type: "chatMessage", id: action.id, change: action.change }), chatInput, chatLoading: false };
    }
    case "queueAdd":
      return { ...state, importQueue: [...action.items, ...state.importQueue] };
    case "queueItem":
      return {
        ...state,
        importQueue: state.importQueue.map((item) => (item.id === action.id ? { ...item, ...action.change } : item)),
      };
    case "queueClearFinished":
      return { ...state, importQueue: state.importQueue.filter((item) => !isFinished(item)) };
    case "settingsOpen":
      return { ...state, settingsOpen: action.open };
    case "libraryImport":
      return { ...state, libraryImport: action.change && { ...(state.libraryImport ?? NEW_LIBRARY_IMPORT), ...action.change } };
    case "checks":
      return { ...state, checks: action.checks };
    case "update":
      return {
        ...state,
        updateState: action.updateState,
        pendingUpdate: action.pendingUpdate === undefined ? state.pendingUpdate : action.pendingUpdate,
      };
  }
}

export function backendReachable(state: PageState): boolean {
  return state.backendStatus === "warming" || state.backendStatus === "ready";
}

export function installUnderway(state: Pick<PageState, "updateState">): boolean {
  return state.updateState.status === "downloading" || state.updateState.status === "restarting";
}

// A store whose state is current the moment an action is dispatched, so that handlers started
// later always read the filters, base URL and statuses in force when they start.
export interface Store {
  get(): PageState;
  dispatch(action: Action): void;
  subscribe(listener: () => void): () => void;
}

export function createStore(initial: PageState = INITIAL_STATE): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  // Listeners never run inside one another: an action dispatched by a listener is applied at once
  // and announced in a further round once the current round has ended.
  let notifying = false;
  let again = false;
  return {
    get: () => state,
    dispatch(action) {
      const next = reduce(state, action);
      if (next === state) return;
      state = next;
      if (notifying) {
        again = true;
        return;
      }
      notifying = true;
      try {
        do {
          again = false;
          for (const listener of [...listeners]) listener();
        } while (again);
      } finally {
        notifying = false;
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// A view's reading of the state, kept between readings.
export type Kept<T> = { value: T } | null;

// The reading to give a view: the kept one while `value` is the same, else `value`, kept from now
// on. A view re-renders only when the reading it is given changes identity.
export function keptSelection<T>(kept: { current: Kept<T> }, value: T, same: (a: T, b: T) => boolean): T {
  if (kept.current !== null && same(kept.current.value, value)) return kept.current.value;
  kept.current = { value };
  return value;
}

export function members<K extends keyof PageState>(state: PageState, keys: readonly K[]): Pick<PageState, K> {
  return Object.fromEntries(keys.map((key) => [key, state[key]])) as Pick<PageState, K>;
}

export function sameMembers<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}
