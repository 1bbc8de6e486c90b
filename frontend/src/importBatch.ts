// Import batches: which names count as PDFs, the items a batch puts at the front of the queue
// (from files, shell paths or a picked folder), the paths and folder notes handed over by the
// shell, and the queue's progress counts.
import { isRecord } from "./guard";
import { localId } from "./localId";
import type { DuplicateReference } from "./types";

// A note stands for no import: it tells what a folder held besides PDFs.
export type ImportStage = "queued" | "processing" | "done" | "error" | "cancelled" | "note";

export interface ImportItem {
  id: string;
  fileName: string;
  stage: ImportStage;
  message: string;
  // The failure as its source worded it, shown in full on demand.
  detail?: string;
  referenceId?: string;
  // Whether the item's import can run again (it failed or was cancelled, and its source is kept).
  retryable?: boolean;
  // Older references the imported one likely repeats.
  duplicates?: DuplicateReference[];
  // The import's card waits for the model's fields because no model is set up.
  needsModel?: boolean;
}

export const QUEUED_MESSAGE = "排隊中";
export const NOT_PDF_MESSAGE = "只支援 PDF";
export const UPLOAD_MESSAGE = "解析 / 抽取 / 向量化";
export const PATH_MESSAGE = "讀取路徑 / 解析 / 向量化";
export const IMPORT_FALLBACK = "匯入失敗";
export const CANCELLED_MESSAGE = "已取消";
export const DUPLICATE_DELETED_MESSAGE = "已刪除重複的副本";
export const ALREADY_STORED_MESSAGE = "已在文獻庫中，略過";
export const CARD_PENDING_MARK = "資訊卡待補";
export const DROPPED_FOLDER_MESSAGE = "瀏覽器無法讀取拖放的資料夾：請用「選擇資料夾」";

export function isPdfName(name: string): boolean {
  return name.toLowerCase().endsWith(".pdf");
}

// The last segment of a path split at "/" and "\", or the whole path when none remains.
export function lastSegment(path: string): string {
  const pieces = path.split(/[/\\]/).filter((piece) => piece !== "");
  return pieces.length ? pieces[pieces.length - 1] : path;
}

// The trimmed, non-empty text entries of a shell payload; [] for anything that is not a list.
export function pathsFromPayload(payload: unknown): string[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter((entry): entry is string => typeof entry === "string").map((p) => p.trim()).filter((p) => p !== "");
}

export interface Batch<T> {
  // Items to put at the front of the queue, in queue order.
  items: ImportItem[];
  // The PDFs to import, in the batch's order, each with its item's id.
  imports: { itemId: string; source: T }[];
}

// PDFs first (queued), then the rest (error), each group in the batch's order.
export function makeBatch<T>(sources: readonly T[], nameOf: (source: T) => string): Batch<T> {
  const pdfs: ImportItem[] = [];
  const others: ImportItem[] = [];
  const imports: Batch<T>["imports"] = [];
  for (const source of sources) {
    const fileName = nameOf(source);
    if (isPdfName(fileName)) {
      const item: ImportItem = { id: localId(), fileName, stage: "queued", message: QUEUED_MESSAGE };
      pdfs.push(item);
      imports.push({ itemId: item.id, source });
    } else {
      others.push({ id: localId(), fileName, stage: "error", message: NOT_PDF_MESSAGE });
    }
  }
  return { items: [...pdfs, ...others], imports };
}

// A path counts as a PDF by its own ending; its item shows the last segment.
export function makePathBatch(paths: readonly string[]): Batch<string> {
  const batch = makeBatch(paths, (path) => path);
  for (const item of batch.items) item.fileName = lastSegment(item.fileName);
  return batch;
}

// A hidden entry: some segment of its path starts with ".".
export function isHiddenPath(path: string): boolean {
  return path.split(/[/\\]/).some((piece) => piece.startsWith(".") && piece !== "." && piece !== "..");
}

// What a folder held besides its PDFs, as a note item; null when it held nothing else.
export function folderNote(folders: number, skipped: number): ImportItem | null {
  if (skipped <= 0) return null;
  return { id: localId(), fileName: folders > 1 ? `${folders} 個資料夾` : "資料夾", stage: "note", message: `略過 ${skipped} 個隱藏或非 PDF 檔案` };
}

// The payload of "carrel-import-skipped": the folders walked and the entries left out.
export function skippedFromPayload(payload: unknown): { folders: number; skipped: number } {
  const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const count = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v > 0 ? v : 0);
  return { folders: count(p.folders), skipped: count(p.skipped) };
}

// A picked folder's files (each with its path inside the folder): the PDFs that are not hidden as a
// batch, in path order, with a note of how many other entries were left out.
export function makeFolderBatch<T>(files: readonly T[], pathOf: (file: T) => string): Batch<T> {
  const kept = files.filter((file) => !isHiddenPath(pathOf(file)) && isPdfName(pathOf(file)));
  kept.sort((a, b) => (pathOf(a) < pathOf(b) ? -1 : pathOf(a) > pathOf(b) ? 1 : 0));
  const batch = makeBatch(kept, (file) => lastSegment(pathOf(file)));
  const note = folderNote(1, files.length - kept.length);
  if (note) batch.items.push(note);
  return batch;
}

export interface QueueCounts {
  // Items that stand for an import: all but notes and cancelled ones.
  total: number;
  // Of those, the ones that have ended: done or failed.
  settled: number;
  done: number;
  failed: number;
  waiting: number;
  // Items that the clear action removes.
  finished: number;
}

// Whether the clear action removes an item: its import ended, or it is a note. A cancelled item
// stays, as it can still run.
export function isFinished(item: ImportItem): boolean {
  return item.stage === "done" || item.stage === "error" || item.stage === "note";
}

export function queueCounts(items: readonly ImportItem[]): QueueCounts {
  const by = (stage: ImportStage) => items.filter((i) => i.stage === stage).length;
  const [done, failed, waiting, processing] = [by("done"), by("error"), by("queued"), by("processing")];
  return { total: done + failed + waiting + processing, settled: done + failed, done, failed, waiting, finished: items.filter(isFinished).length };
}

// The text recognition of `fileName`'s pages as its queue item shows it ("辨識文字 3/12 頁"), from
// a health reply's `recognition` list ([{file, done, total}]); null when it is not listed.
export function recognitionMessage(health: unknown, fileName: string): string | null {
  const list = isRecord(health) ? health.recognition : undefined;
  if (!Array.isArray(list)) return null;
  for (const entry of list) {
    const { file, done, total } = isRecord(entry) ? entry : {};
    if (file === fileName && typeof done === "number" && typeof total === "number" && total > 0) return `辨識文字 ${done}/${total} 頁`;
  }
  return null;
}

// What a finished import says: its pages and chunks, and whether its card still waits for the
// model (with the model's failure, when there was one).
export function importedMessage(reply: { pages: number; chunks_count: number; card_pending?: boolean; card_error?: string | null }): string {
  const counts = `${reply.pages} 頁，${reply.chunks_count} 個切塊`;
  if (!reply.card_pending) return counts;
  return reply.card_error ? `${counts}，${CARD_PENDING_MARK}（${reply.card_error}）` : `${counts}，${CARD_PENDING_MARK}`;
}
