import { describe, expect, it } from "vitest";
import { isRetracted, noticeCheck, noticeCheckText, noticeLines, type Notice } from "./notices";

const notice = (kind: string, date = "", doi = `10.1/${kind}`): Notice => ({ kind, doi, date });

describe("notice lines", () => {
  it.each([
    ["retraction", true, "此文獻已被撤回"],
    ["withdrawal", true, "此文獻已被撤回"],
    ["partial_retraction", true, "此文獻已被部分撤回"],
    ["correction", false, "此文獻已有更正"],
    ["erratum", false, "此文獻已有更正"],
    ["expression_of_concern", false, "此文獻有關注聲明"],
    ["new_edition", false, "此文獻有更新通知（new edition）"],
    // A name that is a property of every object is no kind of its own.
    ["constructor", false, "此文獻有更新通知（constructor）"],
  ])("%s: grave %s, %s", (kind, grave, text) => {
    expect(noticeLines([notice(kind, "2023-05")])).toEqual([{ grave, text, date: "2023-05", doi: `10.1/${kind}` }]);
    expect(isRetracted([notice(kind)])).toBe(grave);
  });

  it("shows grave notices first, then the newest", () => {
    const lines = noticeLines([notice("correction", "2020-01-02"), notice("expression_of_concern", "2022"), notice("retraction", "2019-03-04")]);
    expect(lines.map((l) => l.text)).toEqual(["此文獻已被撤回", "此文獻有關注聲明", "此文獻已有更正"]);
  });

  it("takes a missing or malformed list as none", () => {
    expect(noticeLines(undefined)).toEqual([]);
    expect(isRetracted(null)).toBe(false);
    expect(noticeLines([null as unknown as Notice, { doi: "x" } as Notice])).toEqual([]);
  });
});

describe("notice checks", () => {
  const utc = new Intl.DateTimeFormat("en-CA", { timeZone: "UTC", year: "numeric", month: "2-digit", day: "2-digit" });

  it.each([
    [{ status: "idle", last_check: "2026-12-16T04:56:00Z" }, "撤回與更正通知最後檢查於 2026-12-16"],
    [{ status: "checking", last_check: null }, "撤回與更正通知尚未檢查"],
    [{ status: "off", last_check: null }, "撤回與更正通知尚未檢查（Crossref 查詢已關閉）"],
    [{ status: "offline", last_check: "2026-12-01T00:00:00Z" }, "撤回與更正通知最後檢查於 2026-12-01（目前無法連線 Crossref）"],
    [{ status: "idle", last_check: "not a time" }, "撤回與更正通知尚未檢查"],
  ])("%j reads %j", (notices, text) => {
    expect(noticeCheckText(noticeCheck({ notices }), utc)).toBe(text);
  });

  it("reads nothing from a health reply without notices or with an unknown status", () => {
    for (const health of [{}, null, { notices: "idle" }, { notices: { status: "busy" } }]) expect(noticeCheck(health)).toBeNull();
    expect(noticeCheckText(null)).toBe("");
  });
});
