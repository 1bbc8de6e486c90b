// Display rules shared by the list, the detail panel, the chat citations and the queue.

export const STUDY_TYPE_LABELS: Record<string, string> = {
  meta_analysis: "統合分析",
  systematic_review: "系統綜述",
  rct: "RCT",
  cohort: "世代研究",
  case_control: "病例對照",
  cross_sectional: "橫斷面",
  case_report: "病例報告·系列",
  guideline: "臨床指引",
  narrative_review: "敘述性綜述",
  other: "其他",
};

export function authorsText(authors: readonly string[] | null | undefined): string {
  const list = authors ?? [];
  if (list.length === 0) return "未列作者";
  if (list.length <= 3) return list.join(", ");
  return `${list.slice(0, 3).join(", ")} 等`;
}

// The first author alone, "et al." when there are more: for the compact list.
export function firstAuthorText(authors: readonly string[] | null | undefined): string {
  const list = authors ?? [];
  if (list.length === 0) return "未列作者";
  return list.length === 1 ? list[0] : `${list[0]} et al.`;
}

export function titleText(title: string | null | undefined): string {
  return title ? title : "未命名文獻";
}

export function yearText(year: number | null | undefined): string {
  return year === null || year === undefined ? "n.d." : String(year);
}

export function studyTypeLabel(key: string | null | undefined): string {
  return (key && Object.prototype.hasOwnProperty.call(STUDY_TYPE_LABELS, key) ? STUDY_TYPE_LABELS[key] : undefined) ?? STUDY_TYPE_LABELS.other;
}

// "—" for an empty text.
export function orDash(text: string | null | undefined): string {
  return text ? text : "—";
}

const CREATED_AT_FORMAT = new Intl.DateTimeFormat("zh-TW", { year: "numeric", month: "2-digit", day: "2-digit" });

// The local calendar date of an ISO 8601 time stamp as YYYY/MM/DD; unparsable text unchanged.
export function createdAtText(createdAt: string, format: Intl.DateTimeFormat = CREATED_AT_FORMAT): string {
  const time = Date.parse(createdAt);
  if (Number.isNaN(time)) return createdAt;
  return format.format(new Date(time));
}

// The resolver address of a DOI ("https://doi.org/…"), each character outside the unreserved set
// and "/" escaped; null for none. A "doi:" or resolver prefix already present is dropped.
export function doiUrl(doi: string | null | undefined): string | null {
  const bare = (doi ?? "").trim().replace(/^(doi:\s*|https?:\/\/(dx\.)?doi\.org\/)/i, "");
  if (!bare) return null;
  return `https://doi.org/${bare.split("/").map(encodeURIComponent).join("/")}`;
}
