// Replies as the backend gives them, for unit tests that answer the page's requests.
import type { ImportedReference, ReferenceDetail, ReferenceSummary } from "./types";

// The bibliographic fields a card, a reference and a library file's entry share, all blank.
export const blankFields = { journal: "", doi: "", volume: "", issue: "", pages: "", abstract: "", keywords: [] };

export function summaryRow(id: string): ReferenceSummary {
  return {
    id,
    title: id,
    authors: ["Chen, L."],
    year: 2021,
    ...blankFields,
    study_type: "",
    study_type_category: "",
    key_findings: [],
    pdf_path: `/library/${id}.pdf`,
    fulltext_path: "",
    created_at: "2026-01-02T03:04:05Z",
    chunks_count: 3,
    card_source: "model",
    card_pending: false,
    ocr_pages: 0,
    notices: [],
  };
}

export function detailReply(id: string): ReferenceDetail {
  return { ...summaryRow(id), fulltext_preview: "", duplicates: [], duplicates_more: 0, edited_fields: [] };
}

export function importedReply(id: string): ImportedReference {
  return { ...detailReply(id), card_error: null, filename: `${id}.pdf`, pages: 4, chars: 1200 };
}
