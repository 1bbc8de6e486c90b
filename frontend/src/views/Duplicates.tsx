// "可能重複": the older references a reference likely repeats, each a link that selects it, with
// why it looks the same, and "還有 N 筆" for the `more` the backend did not list; `action` is the way
// to delete the new copy where the note is shown.
import { Copy } from "lucide-react";
import type { ReactNode } from "react";
import { titleText } from "../display";
import type { DuplicateReason, DuplicateReference } from "../types";

const REASONS: Record<DuplicateReason, string> = {
  same_file: "同一檔案",
  same_doi: "相同 DOI",
  similar_title: "標題相近",
};

export function DuplicateNote({ duplicates, more = 0, onSelect, action }: { duplicates: DuplicateReference[]; more?: number; onSelect: (id: string) => void; action: ReactNode }) {
  return (
    <div className="duplicate-note" role="note">
      <strong>
        <Copy size={14} aria-hidden="true" />
        可能重複
      </strong>
      <ul>
        {duplicates.map((d) => (
          <li key={d.id}>
            <button type="button" className="link-button" onClick={() => onSelect(d.id)}>
              {titleText(d.title)}
            </button>
            <span className="duplicate-reason">{REASONS[d.reason] ?? d.reason}</span>
          </li>
        ))}
      </ul>
      {more > 0 && <p className="duplicate-more">還有 {more} 筆</p>}
      {action}
    </div>
  );
}
