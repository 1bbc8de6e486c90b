// Finds the backend (the shell's base URL) and watches it: GET /health once a second until the
// embedding model is no longer loading, then more slowly for the page's whole life, so that a
// backend that goes away shows as offline and one that comes back is picked up again (the library
// reloads when it becomes reachable). Background work (a model download, the search index loading
// or building) is polled at its own pace meanwhile.
import { backendBaseUrl } from "../bridge";
import type { BackendStatus, Store } from "../state";
import { noticeCheck, type NoticeCheck } from "../notices";
import { embeddingProblem, workNotice, type WorkNotice } from "../workNotice";
import { health } from "../api";
import { watch, type Mark } from "./watch";

export const HEALTH_INTERVAL_MS = 1000;
// The search index's progress moves slowly: a poll every few seconds shows it well enough.
export const INDEX_INTERVAL_MS = 2500;
// A ready backend with nothing under way is only watched for going away.
export const WATCH_INTERVAL_MS = 5000;

// The base URL that a `backend_base_url` result gives: trimmed, less one trailing "/"; null for none.
export function baseUrlFrom(result: unknown): string | null {
  if (typeof result !== "string" || result.trim() === "") return null;
  const url = result.trim();
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

export interface HealthReading {
  status: BackendStatus;
  notice: WorkNotice | null;
  // Unknown while the backend is out of reach: the last known state stays.
  check?: NoticeCheck | null;
  // The library's chunks; absent while out of reach or from a backend that does not count them.
  chunks?: number;
  // Why the embedding model cannot load (null while it can); absent while out of reach.
  embeddingError?: string | null;
}

const UNREACHABLE: HealthReading = { status: "offline", notice: null };

// The status and the background work that one health poll gives.
export async function pollHealth(baseUrl: string): Promise<HealthReading> {
  try {
    const body = await health(baseUrl);
    const loading = body.embedding_status === "loading";
    const chunks = body.chunks_total;
    return {
      status: loading ? "warming" : "ready",
      notice: workNotice(body),
      check: noticeCheck(body),
      embeddingError: embeddingProblem(body),
      ...(typeof chunks === "number" ? { chunks } : {}),
    };
  } catch {
    return UNREACHABLE;
  }
}

// Milliseconds until the next poll: a second while the backend is not ready or a model file
// downloads, a few seconds while the search index loads or builds, the watch interval otherwise.
export function nextPollDelay(status: BackendStatus, notice: WorkNotice | null): number {
  if (status !== "ready" || notice?.kind === "download") return HEALTH_INTERVAL_MS;
  return notice ? INDEX_INTERVAL_MS : WATCH_INTERVAL_MS;
}

export function startLink(store: Store, mark: Mark): () => void {
  backendBaseUrl()
    .then(baseUrlFrom, () => null)
    .then((baseUrl) => {
      if (!mark.cancelled) store.dispatch({ type: "baseUrlResolved", baseUrl });
    });

  return watch(
    store,
    (s) => [s.baseUrlResolved, s.baseUrl],
    (s) => {
      if (!s.baseUrlResolved) return;
      const poll: Mark = { cancelled: false };
      let timer: ReturnType<typeof setTimeout> | undefined;
      const run = async () => {
        const { status, notice, check, chunks, embeddingError } = await pollHealth(s.baseUrl);
        if (poll.cancelled) return;
        store.dispatch({ type: "backendStatus", status });
        store.dispatch({ type: "workNotice", notice });
        if (check !== undefined) store.dispatch({ type: "noticeCheck", check });
        if (chunks !== undefined) store.dispatch({ type: "chunksTotal", total: chunks });
        if (embeddingError !== undefined) store.dispatch({ type: "embeddingError", error: embeddingError });
        timer = setTimeout(run, nextPollDelay(store.get().backendStatus, notice));
      };
      void run();
      return () => {
        poll.cancelled = true;
        clearTimeout(timer);
      };
    },
  );
}
