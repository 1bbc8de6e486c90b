// Download progress of an update: notices in, a percentage out.

export type ProgressNotice =
  | { event: "Started"; content_length?: number | null }
  | { event: "Progress"; chunk_length: number }
  | { event: "Finished" };

export interface ProgressCount {
  total: number | null;
  received: number;
}

export const NO_PROGRESS: ProgressCount = { total: null, received: 0 };

export function applyNotice(count: ProgressCount, notice: ProgressNotice): ProgressCount {
  switch (notice.event) {
    case "Started":
      return { total: typeof notice.content_length === "number" ? notice.content_length : null, received: 0 };
    case "Progress":
      return { ...count, received: count.received + (Number(notice.chunk_length) || 0) };
    default:
      return count;
  }
}

// min(100, received / total * 100) to the nearest whole number, halves upward; null without a total.
export function percentOf(count: ProgressCount): number | null {
  if (!count.total) return null;
  // Integer arithmetic, so that an exact half is never lost to rounding of the division.
  const { received, total } = count;
  return Math.min(100, Math.floor((200 * received + total) / (2 * total)));
}

export function downloadMessage(percent: number | null, version: string): string {
  return percent ? `下載中 ${percent}%` : `下載中 v${version}`;
}
