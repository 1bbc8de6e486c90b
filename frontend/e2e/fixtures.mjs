// Reference records for seeding a library.
import { randomUUID } from "node:crypto";

export function referenceId() {
  return randomUUID().replaceAll("-", "");
}

const CATEGORIES = ["meta_analysis", "systematic_review", "rct", "cohort", "case_control", "cross_sectional", "case_report", "guideline", "narrative_review", "other"];

// The i-th of a generated library: varied authors, years, categories and keywords.
export function generated(i) {
  return {
    id: referenceId(),
    title: `Study ${i} of text messaging and medication adherence`,
    authors: [`Author ${i % 7}`, `Coauthor ${i % 5}`],
    year: 2000 + (i % 20),
    journal: "Journal of Tests",
    abstract: `Abstract of study ${i}. `.repeat(8),
    keywords: [`kw${i % 9}`, "adherence", "mHealth", "trial", "extra"],
    study_type: "randomized trial",
    study_type_category: CATEGORIES[i % CATEGORIES.length],
    key_findings: [`Finding ${i}`],
    created_at: new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString().replace(/\.\d{3}Z$/, "+00:00"),
    chunks: 0,
  };
}

// Articles for real imports (see pdf.mjs): distinct titles, authors, years and topics.
export const ARTICLES = [
  { title: "Text messaging and medication adherence in hypertension", authors: ["Lin Mei-Hua", "John Carter"], year: 2021, topic: "Medication adherence after text message reminders", pageCount: 2 },
  { title: "Home blood pressure monitoring in older adults", authors: ["Chen Wei"], year: 2019, topic: "Home blood pressure readings" },
  { title: "Pharmacist follow-up calls after discharge", authors: ["Garcia Ana", "Wu Jun"], year: 2023, topic: "Readmission after pharmacist calls" },
];
