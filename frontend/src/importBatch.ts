// Import batches: which names count as PDFs, the items a batch puts at the front of the queue,
// and the paths handed over by the shell.
import { localId } from "./localId";

export type ImportStage = "queued" | "processing" | "done" | "error";

export interface ImportItem {
  id: string;
  fileName: string;
  stage: ImportStage;
  message: string;
  referenceId?: string;
}

export const QUEUED_MESSAGE = "排隊中";
export const NOT_PDF_MESSAGE = "只支援 PDF";
export const UPLOAD_MESSAGE = "解析 / 抽取 / 向量化";
export const PATH_MESSAGE = "讀取路徑 / 解析 / 向量化";
export const IMPORT_FALLBACK = "匯入失敗";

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
