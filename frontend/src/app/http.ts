// Backend requests relative to a base URL, each read by the reply rule. A request that cannot be
// made rejects with the platform's own error; an aborted one with an AbortError.
import { NO_BODY, readReply } from "../reply";

export interface Reply {
  body: unknown;
  headers: Headers;
}

// The reply's body (undefined for none) with its headers.
export async function request(baseUrl: string, path: string, init: RequestInit = {}): Promise<Reply> {
  const response = await fetch(`${baseUrl}${path}`, init);
  const body = readReply(response.status, await response.text());
  return { body: body === NO_BODY ? undefined : body, headers: response.headers };
}

export async function call(baseUrl: string, path: string, init: RequestInit = {}): Promise<unknown> {
  return (await request(baseUrl, path, init)).body;
}

export function postJson(baseUrl: string, path: string, body: unknown): Promise<unknown> {
  return sendJson(baseUrl, "POST", path, body);
}

export function sendJson(baseUrl: string, method: "POST" | "PUT" | "PATCH", path: string, body: unknown): Promise<unknown> {
  return call(baseUrl, path, {
    method,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

// The reference id goes into the path unchanged: ids are hexadecimal texts.
export function referencePath(id: string, suffix = ""): string {
  return `/references/${id}${suffix}`;
}
