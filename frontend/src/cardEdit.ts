// The card editor's rules: the form a reference opens with (lists one entry a line) and the
// correction it sends — only the fields that differ, lists split at line ends, the year a number.
import type { CardFields, ReferenceDetail } from "./types";

export const TEXT_FIELDS = ["title", "journal", "doi", "volume", "issue", "pages", "abstract", "study_type", "study_type_category"] as const;
export const LIST_FIELDS = ["authors", "keywords", "key_findings"] as const;
export type EditField = (typeof TEXT_FIELDS)[number] | (typeof LIST_FIELDS)[number] | "year";
export type EditForm = Record<EditField, string>;

// What the page calls each card field.
export const FIELD_LABELS: Record<EditField, string> = {
  title: "標題",
  authors: "作者",
  year: "年份",
  journal: "期刊",
  doi: "DOI",
  volume: "卷",
  issue: "期",
  pages: "頁碼",
  abstract: "摘要",
  keywords: "關鍵詞",
  key_findings: "重點結論",
  study_type: "研究類型",
  study_type_category: "研究主類",
};

export function editFormFrom(detail: ReferenceDetail): EditForm {
  const form = { year: detail.year === null || detail.year === undefined ? "" : String(detail.year) } as EditForm;
  for (const field of TEXT_FIELDS) form[field] = detail[field] ?? "";
  for (const field of LIST_FIELDS) form[field] = (detail[field] ?? []).join("\n");
  return form;
}

export function linesOf(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// Trimmed; one line (runs of spaces as one) for all but the abstract.
function textOf(field: (typeof TEXT_FIELDS)[number], text: string): string {
  return field === "abstract" ? text.trim() : text.trim().replace(/\s+/g, " ");
}

// A whole number as a number, nothing as null; any other text goes as written for the backend to
// refuse by name.
function yearOf(text: string): number | null | string {
  const t = text.trim();
  if (t === "") return null;
  return /^-?\d+$/.test(t) ? Number(t) : t;
}

// A field goes when its input reads differently from the one the form opened with, so that text
// the user never touched is sent back neither trimmed nor re-spaced.
export function cardChange(form: EditForm, detail: ReferenceDetail): Partial<CardFields> {
  const opened = editFormFrom(detail);
  const change: Record<string, unknown> = {};
  for (const field of TEXT_FIELDS) {
    const value = textOf(field, form[field]);
    if (value !== textOf(field, opened[field])) change[field] = value;
  }
  for (const field of LIST_FIELDS) {
    const value = linesOf(form[field]);
    if (JSON.stringify(value) !== JSON.stringify(linesOf(opened[field]))) change[field] = value;
  }
  const year = yearOf(form.year);
  if (year !== yearOf(opened.year)) change.year = year;
  return change as Partial<CardFields>;
}
