// The quiet notice about the backend's background work, read from a health reply: a model file
// downloading, the search index being built for older articles, the index being loaded, or cards
// waiting for the model's fields. Older
// backends send none of these members; anything missing or malformed counts as no work.
import { isRecord } from "./guard";

export type WorkKind = "download" | "building" | "loading" | "cards";

export interface WorkNotice {
  kind: WorkKind;
  text: string;
  // The tooltip: why the building is held up, or empty.
  title: string;
}

const MB = 1024 * 1024;

function count(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

// Whole percent of a total above 0, rounded down, so that 100 % shows only when all is done.
function percent(done: number, total: number): number {
  return Math.min(100, Math.floor((done * 100) / total));
}

// Megabytes with one decimal, rounded down.
function megabytes(bytes: number): string {
  return (Math.floor((bytes / MB) * 10) / 10).toFixed(1);
}

function record(value: unknown): Record<string, unknown> | null {
  return isRecord(value) ? value : null;
}

function downloadText(download: Record<string, unknown>): string {
  const received = count(download.received) ?? 0;
  const total = count(download.total);
  if (!total) return `正在下載語意模型（${megabytes(received)} MB）`;
  return `正在下載語意模型 ${percent(received, total)}%（${megabytes(received)} / ${megabytes(total)} MB）`;
}

function buildingText(progress: Record<string, unknown> | null): string {
  const total = count(progress?.total);
  if (!total) return "正在為舊文獻建立搜尋索引…";
  return `正在為舊文獻建立搜尋索引 ${percent(count(progress?.done) ?? 0, total)}%`;
}

// The notice for one health reply, or null when nothing is under way. A download comes first:
// while it runs, the index cannot be built anyway.
export function workNotice(body: unknown): WorkNotice | null {
  const health = record(body);
  if (!health) return null;
  const download = record(health.embedding_download);
  if (download) return { kind: "download", text: downloadText(download), title: "" };
  if (health.index_status === "building") {
    const error = typeof health.index_error === "string" ? health.index_error : "";
    return { kind: "building", text: buildingText(record(health.index_progress)), title: error };
  }
  if (health.index_status === "loading") return { kind: "loading", text: "正在載入搜尋索引…", title: "" };
  const cards = count(health.cards_pending);
  if (cards) return { kind: "cards", text: `${cards} 篇資訊卡待補`, title: "有語言模型時，資訊卡會在背景補齊" };
  return null;
}

export function sameNotice(a: WorkNotice | null, b: WorkNotice | null): boolean {
  return a === b || (a !== null && b !== null && a.kind === b.kind && a.text === b.text && a.title === b.title);
}

// Why the embedding model cannot load, from a health reply whose `embedding_status` is "error"
// (the reason in `embedding_error`, or a plain word when it gives none); null otherwise.
export function embeddingProblem(body: unknown): string | null {
  const health = record(body);
  if (health?.embedding_status !== "error") return null;
  return typeof health.embedding_error === "string" && health.embedding_error.trim() !== "" ? health.embedding_error : "error";
}
