// A stand-in for fetch in unit tests of the page's loads: requests wait until the test answers
// them, so that replies can arrive in any order.
import { vi } from "vitest";

// A fetch whose replies the test gives, one request at a time, in any order; an aborted request
// rejects as fetch does, and a reply given to it afterwards reaches no one.
export function heldFetch() {
  const pending: { url: string; resolve: (reply: Response) => void }[] = [];
  const fetch = vi.fn(
    (url: string, init?: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        pending.push({ url: String(url), resolve });
      }),
  );
  // Answers the oldest request whose address holds `part`.
  const answer = (part: string, body: unknown, headers: Record<string, string> = {}) => {
    const at = pending.findIndex((p) => p.url.includes(part));
    if (at < 0) throw new Error(`no request for ${part} among ${pending.map((p) => p.url).join(", ")}`);
    const [request] = pending.splice(at, 1);
    request.resolve(new Response(JSON.stringify(body), { status: 200, headers }));
  };
  // Answers one request with `reply`.
  const reply = (request: (typeof pending)[number], response: Response) => {
    pending.splice(pending.indexOf(request), 1);
    request.resolve(response);
  };
  return { fetch, pending, answer, reply };
}
