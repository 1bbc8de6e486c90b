// The reply rule: how every backend reply is read, and how a failure's message is found.
// A request that cannot be made at all rejects with the platform's own error (fetch's TypeError).
import { isRecord } from "./guard";

export class ReplyError extends Error {
  // `detail` is the reply's own `detail` member, kept for rules that read it by field.
  constructor(message: string, readonly status: number, readonly detail: unknown = null) {
    super(message);
    this.name = "ReplyError";
  }
}

// No body: the reply had none, or it was not valid JSON.
export const NO_BODY: unique symbol = Symbol("no body");
export type Body = unknown | typeof NO_BODY;

export function parseBody(text: string): Body {
  if (text.trim() === "") return NO_BODY;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return NO_BODY;
  }
}

// One entry of a validation `detail` list: its message, after the last part of its location.
function problemText(entry: unknown): string {
  if (typeof entry === "string") return entry;
  if (isRecord(entry) && typeof entry.msg === "string") {
    const loc = Array.isArray(entry.loc) ? entry.loc[entry.loc.length - 1] : undefined;
    return loc === undefined ? entry.msg : `${String(loc)}: ${entry.msg}`;
  }
  return JSON.stringify(entry);
}

// The text of a `detail` member; null when it carries none.
export function detailText(detail: unknown): string | null {
  if (detail === null || detail === undefined) return null;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) return detail.map(problemText).join("; ");
  if (isRecord(detail)) return JSON.stringify(detail);
  return String(detail);
}

// Applies the reply rule to a status and a body text: the result, or a thrown ReplyError.
export function readReply(status: number, text: string): Body {
  const body = parseBody(text);
  if (status < 200 || status > 299) {
    const detail = body !== NO_BODY && isRecord(body) && "detail" in body ? body.detail : null;
    throw new ReplyError(detailText(detail) ?? `HTTP ${status}`, status, detail);
  }
  return body;
}

// The message of any failure, or `fallback` when it carries none.
export function failureMessage(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message.trim() !== "") return error.message;
  if (typeof error === "string" && error.trim() !== "") return error;
  return fallback;
}

// The messages of a validation failure by the field they name (the last part of each location),
// each worded by `word`; empty for any other failure.
export function fieldProblems(error: unknown, word: (field: string, message: string) => string = (_, message) => message): Record<string, string> {
  const problems: Record<string, string> = {};
  if (!(error instanceof ReplyError) || !Array.isArray(error.detail)) return problems;
  for (const entry of error.detail) {
    if (!isRecord(entry) || typeof entry.msg !== "string" || !Array.isArray(entry.loc) || entry.loc.length === 0) continue;
    const field = String(entry.loc[entry.loc.length - 1]);
    const message = word(field, entry.msg);
    problems[field] = problems[field] ? `${problems[field]}; ${message}` : message;
  }
  return problems;
}
