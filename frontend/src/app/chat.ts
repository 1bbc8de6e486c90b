// Asking a question over the library: one question in flight at a time; the reply, or a notice
// of the failure, is appended to the thread.
import { chatRequest } from "../filters";
import { localId } from "../localId";
import { failureMessage } from "../reply";
import type { Store } from "../state";
import type { ChatResponse } from "../types";
import { postJson } from "./http";

export const CHAT_FALLBACK = "問答失敗";
export const INSUFFICIENT_PREFIX = "資訊不足：";

export async function ask(store: Store): Promise<void> {
  const { chatInput, chatLoading, chatMessages, filters, baseUrl } = store.get();
  const question = chatInput.trim();
  if (!question || chatLoading) return;
  const body = chatRequest(question, chatMessages, filters);
  store.dispatch({ type: "chatAsked", message: { id: localId(), role: "user", content: question } });
  try {
    const reply = (await postJson(baseUrl, "/chat", body)) as ChatResponse;
    const list = <T>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);
    store.dispatch({
      type: "chatAnswered",
      error: "",
      message: {
        id: localId(),
        role: "assistant",
        content: String(reply?.answer ?? ""),
        citations: list(reply?.citations),
        sources: list(reply?.used_chunks),
        quotes: list(reply?.quotes),
      },
    });
  } catch (error) {
    const message = failureMessage(error, CHAT_FALLBACK);
    store.dispatch({
      type: "chatAnswered",
      error: message,
      message: { id: localId(), role: "assistant", content: `${INSUFFICIENT_PREFIX}${message}`, citations: [] },
    });
  }
}
