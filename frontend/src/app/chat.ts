// Asking a question over the library. The answer streams in: its numbered sources first, then its
// text as the model writes it, then the whole answer, which replaces the streamed text. One answer
// comes at a time: a new question, stopping, leaving the chat tab or the page's end aborts the one
// coming (the backend then stops its model call). A failure is kept as a failed answer, out of
// the history, and its question goes back into an empty input.
import { historyOf } from "../chatRules";
import { chatRequest } from "../filters";
import { localId } from "../localId";
import { failureMessage } from "../reply";
import type { ChatMessage, Store } from "../state";
import { askStreaming } from "../api";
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
      const reply = await askStreaming(baseUrl, body, controller.signal, {
        sources: (sources) => d({ type: "chatMessage", id: answerId, change: { sources } }),
        delta(piece) {
          text += piece;
          draw.request();
        },
      });
      if (reply === null) throw new Error(CUT_SHORT);
      change = { status: undefined, content: reply.answer, citations: reply.citations, sources: reply.used_chunks ?? [], quotes: reply.quotes ?? [] };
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
