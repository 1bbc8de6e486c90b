// The notices that update a reference, on its card: a red banner for a retraction, a quieter note
// for a correction or a statement of concern, each with its date and the notice's DOI as a link;
// below them, quietly, when the notices were last checked.
import { CircleAlert, Info } from "lucide-react";
import { doiUrl } from "../display";
import { noticeCheckText, noticeLines, type Notice } from "../notices";
import { usePageState } from "./context";

export function NoticeBanners({ notices, doi }: { notices: Notice[] | undefined; doi: string }) {
  const { noticeCheck } = usePageState("noticeCheck");
  const lines = noticeLines(notices);
  const checked = doi ? noticeCheckText(noticeCheck) : "";
  if (lines.length === 0 && !checked) return null;
  return (
    <div className="notices">
      {lines.map((line, i) => {
        const url = doiUrl(line.doi);
        return (
          <div key={i} className={line.grave ? "notice-banner grave" : "notice-banner"} role={line.grave ? "alert" : undefined}>
            {line.grave ? <CircleAlert size={16} aria-hidden="true" /> : <Info size={14} aria-hidden="true" />}
            <strong>{line.text}</strong>
            {line.date && <span className="notice-date">{line.date}</span>}
            {url && (
              <a className="doi-link" href={url} target="_blank" rel="noopener noreferrer">
                {line.doi}
              </a>
            )}
          </div>
        );
      })}
      {checked && <p className="notice-check">{checked}</p>}
    </div>
  );
}
