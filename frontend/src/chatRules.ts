// The chat's rules: which exchanges of the thread the next question carries as its history, and
// the line that tells which of the library's filters narrow the chat's sources.
import { studyTypeLabel } from "./display";
import type { Filters } from "./filters";
import type { ChatMessage } from "./state";
import type { ChatHistoryItem } from "./types";

// The questions and answers of the exchanges that ended with an answer, in order. A question whose
// answer failed, was stopped or is still coming stays out, and its answer with it.
export function historyOf(thread: readonly ChatMessage[]): ChatHistoryItem[] {
  const history: ChatHistoryItem[] = [];
  thread.forEach((message, i) => {
    const answer = message.role === "user" ? thread[i + 1] : message;
    if (answer?.role === "assistant" && answer.status === undefined) history.push({ role: message.role, content: message.content });
  });
  return history;
}

function yearScope(from: string, to: string): string {
  if (from && to) return from === to ? `${from} 年` : `${from}–${to} 年`;
  if (from) return `${from} 年起`;
  return to ? `${to} 年以前` : "";
}

// "僅搜尋：2018 年起、作者 Lee A" for the filters the chat's retrieval uses; "" for none.
export function chatScope(filters: Filters): string {
  const parts = [
    yearScope(filters.year_min, filters.year_max),
    filters.author && `作者 ${filters.author}`,
    filters.tag && `關鍵詞 ${filters.tag}`,
    filters.study_type && `研究類型 ${studyTypeLabel(filters.study_type)}`,
  ].filter(Boolean);
  return parts.length ? `僅搜尋：${parts.join("、")}` : "";
}

// The change that clears the chat's filters and keeps the library's search text.
export const NO_CHAT_FILTERS: Partial<Filters> = { author: "", year_min: "", year_max: "", tag: "", study_type: "" };
