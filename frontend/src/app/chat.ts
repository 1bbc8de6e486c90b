// Asking a question over the library. The answer streams in: its numbered sources first, then its
// text as the model writes it, then the whole answer, which replaces the streamed text. One answer
// comes at a time: a new question, stopping, leaving the chat tab or the page's end aborts the one
// coming (the backend then stops its model call). A failure is kept as a failed answer, out of
// the history, and its question goes back into an empty input.
import { historyOf } from "../chatRules";
import { eventReader } from "../eventStream";
import { chatRequest } from "../filters";
import { localId } from "../localId";
import { detailText, failureMessage, readReply } from "../reply";
import type { ChatMessage, Store } from "../state";
import type { ChatResponse, ChatSource } from "../types";
import { throttle } from "./throttle";
import { watch } from "./watch";

export const CHAT_FALLBACK = "問答失敗";
export const CUT_SHORT = "回答在完成前中斷";
// The streamed text is drawn at most this often.
const DRAW_INTERVAL_MS = 50;

export interface Chat {
  ask(): Promise<void>;
  // Asks the question of a failed or stopped answer again, in place of that exchange.
  retry(answerId: string): Promise<void>;
  // Stops the answer that is coming; what it wrote so far stays, marked stopped.
  stop(): void;
  end(): void;
}

interface StreamHandlers {
  sources(sources: ChatSource[]): void;
  delta(text: string): void;
}

const list = <T>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);

function parsed(data: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(data);
    return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// POSTs the question with "stream": true and reads the events as they come; resolves with the
// `done` answer. An `error` event, a refused request or a stream that ends before `done` rejects.
// A backend that answers with plain JSON gives its answer at once.
async function streamAnswer(baseUrl: string, body: unknown, signal: AbortSignal, on: StreamHandlers): Promise<ChatResponse> {
  const response = await fetch(`${baseUrl}/chat`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ ...(body as object), stream: true }),
    signal,
  });
  if (!response.ok || !response.body || !(response.headers.get("Content-Type") ?? "").startsWith("text/event-stream")) {
    return readReply(response.status, await response.text()) as ChatResponse;
  }
  let answer: ChatResponse | null = null;
  let failure: string | null = null;
  const events = eventReader(({ event, data }) => {
    const value = parsed(data);
    if (event === "sources") on.sources(list(value.used_chunks as ChatSource[] | undefined));
    else if (event === "delta" && typeof value.text === "string") on.delta(value.text);
    else if (event === "done") answer = value as unknown as ChatResponse;
    else if (event === "error") failure = detailText(value.detail) ?? CHAT_FALLBACK;
  });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  while (answer === null && failure === null) {
    const { done, value } = await reader.read();
    if (done) break;
    events.push(value);
  }
  events.end();
  void reader.cancel().catch(() => {});
  if (failure !== null) throw new Error(failure);
  if (answer === null) throw new Error(CUT_SHORT);
  return answer;
}

export function startChat(store: Store): Chat {
  const d = store.dispatch;
  let coming: { answerId: string; controller: AbortController; draw: { flush(): void; stop(): void } } | null = null;

  const stop = () => {
    if (!coming) return;
    const { answerId, controller, draw } = coming;
    coming = null;
    draw.flush();
    controller.abort();
    d({ type: "chatEnded", id: answerId, change: { status: "stopped" } });
  };

  const run = async (question: string, replacing?: string) => {
    stop();
    const { chatMessages, filters, baseUrl } = store.get();
    const body = chatRequest(question, historyOf(chatMessages), filters);
    const answerId = localId();
    const controller = new AbortController();
    let text = "";
    const draw = throttle(() => d({ type: "chatMessage", id: answerId, change: { content: text } }), DRAW_INTERVAL_MS);
    coming = { answerId, controller, draw };
    d({
      type: "chatAsked",
      question: { id: localId(), role: "user", content: question },
      answer: { id: answerId, role: "assistant", content: "", sources: [], status: "streaming" },
      replacing,
    });
    let change: Partial<ChatMessage>;
    try {
      const reply = await streamAnswer(baseUrl, body, controller.signal, {
        sources: (sources) => d({ type: "chatMessage", id: answerId, change: { sources } }),
        delta(piece) {
          text += piece;
          draw.request();
        },
      });
      change = {
        status: undefined,
        content: String(reply?.answer ?? ""),
        citations: list(reply?.citations),
        sources: list(reply?.used_chunks),
        quotes: list(reply?.quotes),
      };
    } catch (error) {
      change = { status: "failed", error: failureMessage(error, CHAT_FALLBACK), content: "", sources: [] };
    } finally {
      draw.stop();
    }
    // A stopped answer was ended by `stop`.
    if (controller.signal.aborted) return;
    coming = null;
    d({ type: "chatEnded", id: answerId, change, question: change.status === "failed" ? question : undefined });
  };

  const stopWatch = watch(
    store,
    (s) => [s.activeTab],
    (s) => {
      if (s.activeTab !== "chat") stop();
    },
  );

  return {
    async ask() {
      const question = store.get().chatInput.trim();
      if (question) await run(question);
    },
    async retry(answerId) {
      const thread = store.get().chatMessages;
      const at = thread.findIndex((m) => m.id === answerId);
      const question = thread[at - 1];
      if (at > 0 && question.role === "user") await run(question.content, answerId);
    },
    stop,
    end() {
      stopWatch();
      stop();
    },
  };
}
