// The right column's detail panel: the selected reference's information card (fields the user
// corrected marked, a card still waiting for the model's fields, and notices of retraction or
// correction), the passages nearest to the searched text, its APA text, and the copy (after
// review), read, edit, regenerate and delete actions.
import { BookOpen, Copy, ExternalLink, FileText, FolderOpen, Pencil, RefreshCw, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { inShell } from "../bridge";
import { authorsText, createdAtText, doiUrl, orDash, studyTypeLabel, titleText, yearText } from "../display";
import { articleTarget, hitPassage, hitTarget, pageLabel } from "../sources";
import type { CopyState } from "../state";
import type { ReferenceDetail } from "../types";
import { CardEditor } from "./CardEditor";
import { DuplicateNote } from "./Duplicates";
import { NoticeBanners } from "./Notices";
import { preloadReader } from "./Reader";
import { useActions, usePageState } from "./context";
import { Spinner } from "./Spinner";

const COPY_LABELS: Record<CopyState, string> = {
  idle: "複製 APA",
  reviewing: "校稿中",
  copied: "已複製",
  error: "複製失敗",
};

function EditedMark({ edited }: { edited?: boolean }) {
  return edited ? (
    <span className="edited-mark" title="已手動修正">
      已修正
    </span>
  ) : null;
}

function Fact({ label, value, edited }: { label: string; value: React.ReactNode; edited?: boolean }) {
  return (
    <div className="meta-cell">
      <span className="meta-label">
        {label}
        <EditedMark edited={edited} />
      </span>
      <span className="meta-value">{value}</span>
    </div>
  );
}

function DoiLink({ doi }: { doi: string }) {
  const url = doiUrl(doi);
  return url ? (
    <a className="doi-link" href={url} target="_blank" rel="noopener noreferrer">
      {doi}
    </a>
  ) : (
    "—"
  );
}

function Section({ heading, edited, children }: { heading: string; edited?: boolean; children: React.ReactNode }) {
  return (
    <section className="text-section">
      <h3>
        {heading}
        <EditedMark edited={edited} />
      </h3>
      {children}
    </section>
  );
}

// The passages of the selected reference nearest to the searched text, each opening the reader.
const SHOWN_HITS = 3;

function SearchPassages({ referenceId }: { referenceId: string }) {
  const { searchHits } = usePageState("searchHits");
  const { openReader } = useActions();
  const hits = searchHits.filter((h) => h.reference_id === referenceId).slice(0, SHOWN_HITS);
  if (hits.length === 0) return null;
  return (
    <Section heading="搜尋相符段落">
      <div className="hit-passages">
        {hits.map((hit) => (
          <button key={hit.chunk_id} type="button" className="hit-passage" onClick={() => openReader(hitTarget(hit))}>
            <span className="hit-page">{pageLabel(hit) || `chunk ${hit.chunk_index}`}</span>
            <span className="hit-text">{hitPassage(hit)}</span>
          </button>
        ))}
      </div>
    </Section>
  );
}

function DetailCard({ detail, apaText, copyState }: { detail: ReferenceDetail; apaText: string; copyState: CopyState }) {
  const { copyApa, deleteSelected, select, openPdf, openReader, regenerateCard } = useActions();
  const [editing, setEditing] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const regenerate = () => {
    setRegenerating(true);
    void regenerateCard().finally(() => setRegenerating(false));
  };
  useEffect(preloadReader, []);
  const keywords = detail.keywords ?? [];
  const findings = detail.key_findings ?? [];
  const edited = new Set(detail.edited_fields ?? []);
  if (editing) {
    return (
      <article className="reference-detail">
        <CardEditor detail={detail} onDone={() => setEditing(false)} />
      </article>
    );
  }
  return (
    <article className="reference-detail">
      <div className="detail-actions">
        <button type="button" className="secondary-button" onClick={() => void copyApa()} aria-live="polite">
          {copyState === "reviewing" ? <Spinner size={16} /> : <Copy size={16} aria-hidden="true" />}
          {COPY_LABELS[copyState]}
        </button>
        <button type="button" className="secondary-button icon-only" title="編輯" aria-label="編輯" onClick={() => setEditing(true)}>
          <Pencil size={16} aria-hidden="true" />
        </button>
        <button type="button" className="secondary-button icon-only" title="重新產生資訊卡" aria-label="重新產生資訊卡" disabled={regenerating} onClick={regenerate}>
          {regenerating ? <Spinner size={16} /> : <RefreshCw size={16} aria-hidden="true" />}
        </button>
        <button type="button" className="secondary-button" onClick={() => openReader(articleTarget(detail.id, detail.title))}>
          <BookOpen size={16} aria-hidden="true" />
          閱讀
        </button>
        {inShell() && detail.pdf_path && (
          <>
            <button type="button" className="secondary-button icon-only" title="開啟 PDF" aria-label="開啟 PDF" onClick={() => void openPdf(false)}>
              <ExternalLink size={16} aria-hidden="true" />
            </button>
            <button type="button" className="secondary-button icon-only" title="顯示資料夾" aria-label="顯示資料夾" onClick={() => void openPdf(true)}>
              <FolderOpen size={16} aria-hidden="true" />
            </button>
          </>
        )}
        <button type="button" className="danger" title="刪除文獻" aria-label="刪除文獻" onClick={() => void deleteSelected()}>
          <Trash2 size={16} aria-hidden="true" />
        </button>
      </div>
      <header className="detail-header">
        <div className="eyebrow">
          Information Layer
          {detail.card_pending && (
            <span className="edited-mark pending-mark" title="資訊卡由文章與 Crossref 而來；語言模型的欄位待補">
              資訊卡待補
            </span>
          )}
        </div>
        <h2>
          {titleText(detail.title)}
          <EditedMark edited={edited.has("title")} />
        </h2>
        <p className="detail-authors">
          {authorsText(detail.authors)}
          <EditedMark edited={edited.has("authors")} />
        </p>
      </header>
      {(detail.ocr_pages ?? 0) > 0 && <p className="muted-note">內文由文字辨識取得（{detail.ocr_pages} 頁）</p>}
      <NoticeBanners notices={detail.notices} doi={detail.doi} />
      {detail.duplicates && detail.duplicates.length > 0 && (
        <DuplicateNote
          duplicates={detail.duplicates}
          more={detail.duplicates_more ?? 0}
          onSelect={select}
          action={
            <button type="button" className="secondary-button" onClick={() => void deleteSelected()}>
              <Trash2 size={14} aria-hidden="true" />
              刪除這一篇
            </button>
          }
        />
      )}
      <div className="meta-grid">
        <Fact label="期刊" value={orDash(detail.journal)} edited={edited.has("journal")} />
        <Fact label="年份" value={yearText(detail.year)} edited={edited.has("year")} />
        <Fact label="DOI" value={<DoiLink doi={detail.doi} />} edited={edited.has("doi")} />
        <Fact label="研究主類" value={studyTypeLabel(detail.study_type_category)} edited={edited.has("study_type_category")} />
        <Fact label="研究類型" value={orDash(detail.study_type)} edited={edited.has("study_type")} />
        <Fact label="向量切塊" value={detail.chunks_count} />
        <Fact label="建立時間" value={createdAtText(detail.created_at ?? "")} />
      </div>
      <SearchPassages referenceId={detail.id} />
      <Section heading="摘要" edited={edited.has("abstract")}>
        <p>{orDash(detail.abstract)}</p>
      </Section>
      <Section heading="關鍵詞" edited={edited.has("keywords")}>
        <div className="chips">
          {keywords.length ? keywords.map((k, i) => <span key={`${i}-${k}`} className="chip">{k}</span>) : <span className="chip">—</span>}
        </div>
      </Section>
      <Section heading="重點結論" edited={edited.has("key_findings")}>
        {findings.length ? (
          <ul className="findings">
            {findings.map((f, i) => (
              <li key={i}>{f}</li>
            ))}
          </ul>
        ) : (
          <p>—</p>
        )}
      </Section>
      <Section heading="APA">
        <div className="apa-text">{orDash(apaText)}</div>
      </Section>
      <Section heading="全文預覽">
        {detail.fulltext_preview ? <pre className="fulltext-preview">{detail.fulltext_preview}</pre> : <p>—</p>}
      </Section>
    </article>
  );
}

export function DetailPanel() {
  const { detailLoading, selectedDetail, apaText, copyState } = usePageState("detailLoading", "selectedDetail", "apaText", "copyState");
  return (
    <aside className="right-column">
      <div className="detail-panel">
        {detailLoading ? (
          <div className="detail-loading" role="status">
            <Spinner size={20} />
            讀取詳情
          </div>
        ) : selectedDetail ? (
          <DetailCard key={selectedDetail.id} detail={selectedDetail} apaText={apaText} copyState={copyState} />
        ) : (
          <div className="empty-state detail-empty">
            <FileText size={34} aria-hidden="true" />
            <strong>尚未選取文獻</strong>
            <p>從列表選一篇文獻查看資訊層與 APA。</p>
          </div>
        )}
      </div>
    </aside>
  );
}
