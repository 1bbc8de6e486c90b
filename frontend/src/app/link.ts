// Finds the backend (the shell's base URL) and watches it come up: GET /health once a second
// until the embedding model is no longer loading. Once ready, polling ends for good.
import { backendBaseUrl } from "../bridge";
import type { BackendStatus, Store } from "../state";
import { call } from "./http";
import { watch, type Mark } from "./watch";

export const HEALTH_INTERVAL_MS = 1000;

// The base URL that a `backend_base_url` result gives: trimmed, less one trailing "/"; null for none.
export function baseUrlFrom(result: unknown): string | null {
  if (typeof result !== "string" || result.trim() === "") return null;
  const url = result.trim();
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

// The status that one health poll gives.
export async function pollHealth(baseUrl: string): Promise<BackendStatus> {
  try {
    const body = await call(baseUrl, "/health", { cache: "no-store" });
    if (body === undefined) return "offline";
    const loading = typeof body === "object" && body !== null && (body as Record<string, unknown>).embedding_status === "loading";
    return loading ? "warming" : "ready";
  } catch {
    return "offline";
  }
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
        const status = await pollHealth(s.baseUrl);
        if (poll.cancelled) return;
        store.dispatch({ type: "backendStatus", status });
        if (store.get().backendStatus !== "ready") timer = setTimeout(run, HEALTH_INTERVAL_MS);
      };
      void run();
      return () => {
        poll.cancelled = true;
        clearTimeout(timer);
      };
    },
  );
}
