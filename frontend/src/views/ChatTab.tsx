// The chat tab: the filters that narrow its sources (with a button to clear them), the thread of
// questions and answers, and the input row, whose send key askKey.ts defines. An answer streams
// in with its numbered sources and can be stopped; a failed one shows its reason and a retry. An
// ended answer has its citation cards (each opening the reader at its passage, as do the
// answer's [n] markers, and numbered as its first marker), notes on quotes not found in their
// sources, and marks on sources that were retracted. The thread follows a new question and a
// growing answer unless the user has scrolled up.
import { CircleAlert, CircleStop, Filter, Info, MessageSquare, RotateCcw, Send, TriangleAlert, X } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { asksQuestion } from "../askKey";
import { chatScope, NO_CHAT_FILTERS } from "../chatRules";
import { authorsText, titleText, yearText } from "../display";
import { isRetracted } from "../notices";
import { answerParts, articleTarget, citationSource, hitTarget, pageLabel, unfoundQuotes, type ReaderTarget } from "../sources";
import type { ChatMessage } from "../state";
import type { ChatSource } from "../types";
import { useActions, usePageState } from "./context";
import { preloadReader } from "./Reader";
import { Spinner } from "./Spinner";

type OnRead = (target: ReaderTarget) => void;

function RetractedMark() {
  return (
    <span className="retracted-mark" title="此文獻已被撤回">
      <TriangleAlert size={12} aria-hidden="true" />
      已撤回
    </span>
  );
}

// The answer with each [n] that names a source as a link to the source's passage.
function AnswerText({ content, sources, onRead }: { content: string; sources: ChatSource[]; onRead: OnRead }) {
  const cites = sources.length > 0;
  useEffect(() => {
    if (cites) preloadReader();
  }, [cites]);
  return (
    <div className="bubble">
      {answerParts(content, sources).map((part, i) => {
        const source = part.source;
        if (!source) return part.text;
        const retracted = isRetracted(source.notices);
        return (
          <span key={i} className="marked-citation">
            <button
              type="button"
              className={retracted ? "citation-marker retracted" : "citation-marker"}
              title={[retracted ? "已撤回" : "", titleText(source.title), pageLabel(source)].filter(Boolean).join(" · ")}
              onClick={() => onRead(hitTarget(source))}
            >
              {part.text}
            </button>
            {retracted && <RetractedMark />}
          </span>
        );
      })}
    </div>
  );
}

// The numbered sources of an answer still coming.
function SourceList({ sources, onRead }: { sources: ChatSource[]; onRead: OnRead }) {
  return (
    <ol className="source-list" aria-label="來源">
      {sources.map((s) => (
        <li key={s.source_number}>
          <button type="button" className="link-button source-item" onClick={() => onRead(hitTarget(s))}>
            <span className="source-number">[{s.source_number}]</span>
            {titleText(s.title)}
            {pageLabel(s) && <span className="citation-meta"> · {pageLabel(s)}</span>}
          </button>
          {isRetracted(s.notices) && <RetractedMark />}
        </li>
      ))}
    </ol>
  );
}

function Citations({ message, onRead }: { message: ChatMessage; onRead: OnRead }) {
  const sources = message.sources ?? [];
  return (
    <div className="citation-list">
      {(message.citations ?? []).map((c, i) => {
        const source = citationSource(c, message.content, sources);
        const place = source ? pageLabel(source) : "";
        return (
          <button
            key={`${i}-${c.reference_id}-${c.chunk_index}`}
            type="button"
            className="citation-card"
            onClick={() => onRead(source ? hitTarget(source) : articleTarget(c.reference_id, c.title))}
          >
            <strong>
              {source && <span className="source-number">[{source.source_number}]</span>}
              {titleText(c.title)}
            </strong>
            <span className="citation-meta">
              {authorsText(c.authors)} · {yearText(c.year)} · {place || `chunk ${c.chunk_index}`}
            </span>
            <span className="citation-snippet">{c.snippet}</span>
            {source && isRetracted(source.notices) && <RetractedMark />}
          </button>
        );
      })}
    </div>
  );
}

function QuoteNotes({ message }: { message: ChatMessage }) {
  const unfound = unfoundQuotes(message.quotes);
  if (unfound.length === 0) return null;
  return (
    <ul className="quote-notes">
      {unfound.map((q, i) => (
        <li key={i}>
          <Info size={13} aria-hidden="true" />
          <span className="quote-text">「{q.text}」</span>
          <span>未在來源中找到此引文</span>
        </li>
      ))}
    </ul>
  );
}

function RetryButton({ answerId }: { answerId: string }) {
  const { retryAnswer } = useActions();
  return (
    <button type="button" className="secondary-button" onClick={() => void retryAnswer(answerId)}>
      <RotateCcw size={14} aria-hidden="true" />
      重試
    </button>
  );
}

function Answer({ message, onRead }: { message: ChatMessage; onRead: OnRead }) {
  const sources = message.sources ?? [];
  if (message.status === "failed") {
    return (
      <div className="chat-failure" role="alert">
        <CircleAlert size={16} aria-hidden="true" />
        <span className="failure-text">問答失敗：{message.error}</span>
        <RetryButton answerId={message.id} />
      </div>
    );
  }
  if (message.status === "streaming" || message.status === "stopped") {
    return (
      <>
        {message.content ? (
          <AnswerText content={message.content} sources={sources} onRead={onRead} />
        ) : (
          message.status === "streaming" && (
            <div className="bubble loading">
              <Spinner size={16} />
              檢索並生成回答
            </div>
          )
        )}
        {message.status === "stopped" && (
          <div className="chat-stopped">
            <span>已停止回答</span>
            <RetryButton answerId={message.id} />
          </div>
        )}
        {sources.length > 0 && <SourceList sources={sources} onRead={onRead} />}
      </>
    );
  }
  return (
    <>
      <AnswerText content={message.content} sources={sources} onRead={onRead} />
      <QuoteNotes message={message} />
      <Citations message={message} onRead={onRead} />
    </>
  );
}

const Message = memo(function Message({ message, onRead }: { message: ChatMessage; onRead: OnRead }) {
  return (
    <div className={`chat-message ${message.role}`} data-status={message.status} aria-busy={message.status === "streaming"}>
      {message.role === "assistant" ? <Answer message={message} onRead={onRead} /> : <div className="bubble">{message.content}</div>}
    </div>
  );
});

function Scope() {
  const { filters } = usePageState("filters");
  const { setFilters } = useActions();
  const scope = chatScope(filters);
  if (!scope) return null;
  return (
    <div className="chat-scope">
      <Filter size={14} aria-hidden="true" />
      <span>{scope}</span>
      <button type="button" className="icon-button" title="清除篩選" aria-label="清除篩選" onClick={() => setFilters(NO_CHAT_FILTERS)}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

// Keeps the thread at its end while it grows, unless the user has scrolled away from the end; a
// new question brings it back.
function useFollow(messages: readonly ChatMessage[]) {
  const thread = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const lastQuestion = messages.filter((m) => m.role === "user").at(-1)?.id;
  useLayoutEffect(() => {
    following.current = true;
  }, [lastQuestion]);
  useLayoutEffect(() => {
    const el = thread.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [messages]);
  const onScroll = () => {
    const el = thread.current;
    if (el) following.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 8;
  };
  return { thread, onScroll };
}

export function ChatTab() {
  const { chatMessages, chatInput, chatLoading } = usePageState("chatMessages", "chatInput", "chatLoading");
  const { setChatInput, ask, stopAnswer, openReader } = useActions();
  const blank = chatInput.trim() === "";
  const { thread, onScroll } = useFollow(chatMessages);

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
        <Scope />
        <div className="chat-thread" aria-live="polite" ref={thread} onScroll={onScroll}>
          {chatMessages.length === 0 ? (
            <p className="chat-empty">問庫內問題會回帶引用；庫外問題應回「資訊不足」。</p>
          ) : (
            chatMessages.map((m) => <Message key={m.id} message={m} onRead={openReader} />)
          )}
        </div>
        <div className="chat-input">
          <textarea
            rows={3}
            value={chatInput}
            placeholder="例如：text messaging 對 medication adherence 有什麼效果？"
            aria-label="問題"
            onChange={(e) => setChatInput(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          {chatLoading ? (
            <button type="button" className="send-button stop-button" title="停止回答" aria-label="停止回答" onClick={stopAnswer}>
              <CircleStop size={18} aria-hidden="true" />
            </button>
          ) : (
            <button type="button" className="send-button" title="送出" aria-label="送出" disabled={blank} onClick={() => void ask()}>
              <Send size={18} aria-hidden="true" />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
