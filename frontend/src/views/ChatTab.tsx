// The chat tab: the thread of questions and answers with their citation cards (each opening the
// reader at its passage, as do the answer's [n] markers), notes on quotes not found in their
// sources, the error line and the input row, whose send key askKey.ts defines.
import { CircleAlert, Info, MessageSquare, Send } from "lucide-react";
import { memo, useEffect, type KeyboardEvent } from "react";
import { asksQuestion } from "../askKey";
import { authorsText, titleText, yearText } from "../display";
import { answerParts, articleTarget, citationSource, hitTarget, pageLabel, unfoundQuotes, type ReaderTarget } from "../sources";
import type { ChatMessage } from "../state";
import type { ChatSource } from "../types";
import { useActions, usePageState } from "./context";
import { preloadReader } from "./Reader";
import { Spinner } from "./Spinner";

// The answer with each [n] that names a source as a link to the source's passage.
function AnswerText({ content, sources, onRead }: { content: string; sources: ChatSource[]; onRead: (target: ReaderTarget) => void }) {
  const cites = sources.length > 0;
  useEffect(() => {
    if (cites) preloadReader();
  }, [cites]);
  return (
    <div className="bubble">
      {answerParts(content, sources).map((part, i) =>
        part.source ? (
          <button
            key={i}
            type="button"
            className="citation-marker"
            title={[titleText(part.source.title), pageLabel(part.source)].filter(Boolean).join(" · ")}
            onClick={() => onRead(hitTarget(part.source!))}
          >
            {part.text}
          </button>
        ) : (
          part.text
        ),
      )}
    </div>
  );
}

const Message = memo(function Message({ message, onRead }: { message: ChatMessage; onRead: (target: ReaderTarget) => void }) {
  const citations = message.citations ?? [];
  const sources = message.sources ?? [];
  const unfound = unfoundQuotes(message.quotes);
  return (
    <div className={`chat-message ${message.role}`}>
      {message.role === "assistant" ? <AnswerText content={message.content} sources={sources} onRead={onRead} /> : <div className="bubble">{message.content}</div>}
      {unfound.length > 0 && (
        <ul className="quote-notes">
          {unfound.map((q, i) => (
            <li key={i}>
              <Info size={13} aria-hidden="true" />
              <span className="quote-text">「{q.text}」</span>
              <span>未在來源中找到此引文</span>
            </li>
          ))}
        </ul>
      )}
      {message.role === "assistant" && citations.length > 0 && (
        <div className="citation-list">
          {citations.map((c, i) => {
            const source = citationSource(c, message.content, sources);
            const place = source ? pageLabel(source) : "";
            return (
              <button
                key={`${i}-${c.reference_id}-${c.chunk_index}`}
                type="button"
                className="citation-card"
                onClick={() => onRead(source ? hitTarget(source) : articleTarget(c.reference_id, c.title))}
              >
                <strong>{titleText(c.title)}</strong>
                <span className="citation-meta">
                  {authorsText(c.authors)} · {yearText(c.year)} · {place || `chunk ${c.chunk_index}`}
                </span>
                <span className="citation-snippet">{c.snippet}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
});

export function ChatTab() {
  const { chatMessages, chatInput, chatLoading, chatError } = usePageState();
  const { setChatInput, ask, openReader } = useActions();
  const blank = chatInput.trim() === "";

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (asksQuestion(event.nativeEvent)) {
      event.preventDefault();
      void ask();
    }
  };

  return (
    <div className="chat-tab">
      <div className="chat-panel">
        <div className="chat-header">
          <div>
            <div className="eyebrow">Agent RAG</div>
            <h2>文獻問答</h2>
          </div>
          <MessageSquare size={20} aria-hidden="true" />
        </div>
        <div className="chat-thread" aria-live="polite">
          {chatMessages.length === 0 ? (
            <p className="chat-empty">問庫內問題會回帶引用；庫外問題應回「資訊不足」。</p>
          ) : (
            chatMessages.map((m) => <Message key={m.id} message={m} onRead={openReader} />)
          )}
          {chatLoading && (
            <div className="chat-message assistant">
              <div className="bubble loading">
                <Spinner size={16} />
                檢索並生成回答
              </div>
            </div>
          )}
        </div>
        {chatError && (
          <div className="chat-error" role="alert">
            <CircleAlert size={16} aria-hidden="true" />
            <span>{chatError}</span>
          </div>
        )}
        <div className="chat-input">
          <textarea
            rows={3}
            value={chatInput}
            placeholder="例如：text messaging 對 medication adherence 有什麼效果？"
            aria-label="問題"
            onChange={(e) => setChatInput(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" className="send-button" title="送出" aria-label="送出" disabled={chatLoading || blank} onClick={() => void ask()}>
            {chatLoading ? <Spinner size={18} /> : <Send size={18} aria-hidden="true" />}
          </button>
        </div>
      </div>
    </div>
  );
}
