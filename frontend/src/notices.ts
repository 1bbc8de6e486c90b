// Notices of retraction, correction and concern that update a reference, as the page words them,
// and the line that says when they were last checked (from GET /health's `notices`).
import { isRecord, literal } from "./guard";

export interface Notice {
  kind: string;
  doi: string;
  date: string;
}

export interface NoticeCheck {
  status: "off" | "checking" | "idle" | "offline";
  lastCheck: string | null;
}

// A notice as shown: a retraction is grave (the red banner), anything else a quiet note.
export interface NoticeLine {
  grave: boolean;
  text: string;
  date: string;
  doi: string;
}

const GRAVE: Record<string, string> = {
  retraction: "此文獻已被撤回",
  withdrawal: "此文獻已被撤回",
  removal: "此文獻已被撤回",
  partial_retraction: "此文獻已被部分撤回",
};

const QUIET: Record<string, string> = {
  correction: "此文獻已有更正",
  erratum: "此文獻已有更正",
  corrigendum: "此文獻已有更正",
  expression_of_concern: "此文獻有關注聲明",
  addendum: "此文獻有增補",
};

function list(notices: readonly Notice[] | null | undefined): Notice[] {
  return Array.isArray(notices) ? notices.filter((n) => n && typeof n.kind === "string") : [];
}

// The notices in the order to show them: grave ones first, then by date, newest first.
export function noticeLines(notices: readonly Notice[] | null | undefined): NoticeLine[] {
  return list(notices)
    .map((n) => {
      const grave = Object.hasOwn(GRAVE, n.kind);
      const text = grave ? GRAVE[n.kind] : Object.hasOwn(QUIET, n.kind) ? QUIET[n.kind] : `此文獻有更新通知（${n.kind.replaceAll("_", " ")}）`;
      return { grave, text, date: n.date ?? "", doi: n.doi ?? "" };
    })
    .sort((a, b) => Number(b.grave) - Number(a.grave) || b.date.localeCompare(a.date));
}

// Whether any notice retracts the reference, wholly or in part.
export function isRetracted(notices: readonly Notice[] | null | undefined): boolean {
  return list(notices).some((n) => Object.hasOwn(GRAVE, n.kind));
}

const isStatus = literal("off", "checking", "idle", "offline");

// The notice checks' state from a health reply; null when it has none (an older backend).
export function noticeCheck(health: unknown): NoticeCheck | null {
  const notices = isRecord(health) ? health.notices : undefined;
  if (!isRecord(notices) || !isStatus(notices.status)) return null;
  const last = typeof notices.last_check === "string" && notices.last_check !== "" ? notices.last_check : null;
  return { status: notices.status, lastCheck: last };
}

export function sameCheck(a: NoticeCheck | null, b: NoticeCheck | null): boolean {
  return a === b || (a !== null && b !== null && a.status === b.status && a.lastCheck === b.lastCheck);
}

const CHECK_TIME = new Intl.DateTimeFormat("zh-TW", { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false });

// "撤回與更正通知最後檢查於 2026/12/16 04:56", and why no check is under way when none can be.
export function noticeCheckText(check: NoticeCheck | null, format: Intl.DateTimeFormat = CHECK_TIME): string {
  if (!check) return "";
  const time = check.lastCheck === null ? Number.NaN : Date.parse(check.lastCheck);
  const last = Number.isNaN(time) ? "撤回與更正通知尚未檢查" : `撤回與更正通知最後檢查於 ${format.format(new Date(time))}`;
  if (check.status === "off") return `${last}（Crossref 查詢已關閉）`;
  if (check.status === "offline") return `${last}（目前無法連線 Crossref）`;
  return last;
}
