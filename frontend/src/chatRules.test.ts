import { describe, expect, it } from "vitest";
import { chatScope, historyOf } from "./chatRules";
import { EMPTY_FILTERS } from "./filters";
import type { ChatMessage } from "./state";

const user = (content: string): ChatMessage => ({ id: content, role: "user", content });
const answer = (content: string, status?: ChatMessage["status"]): ChatMessage => ({ id: content, role: "assistant", content, status });

describe("history", () => {
  it("keeps answered exchanges and leaves out failed, stopped and unfinished ones with their questions", () => {
    const thread = [
      user("q1"),
      answer("a1"),
      user("q2"),
      answer("", "failed"),
      user("q3"),
      answer("half", "stopped"),
      user("q4"),
      answer("資訊不足：目前檢索到的來源不足以回答這個問題。"),
      user("q5"),
      answer("", "streaming"),
    ];
    expect(historyOf(thread)).toEqual([
      { role: "user", content: "q1" },
      { role: "assistant", content: "a1" },
      { role: "user", content: "q4" },
      { role: "assistant", content: "資訊不足：目前檢索到的來源不足以回答這個問題。" },
    ]);
  });

  it("leaves out a question with no answer after it", () => {
    expect(historyOf([user("q1"), user("q2"), answer("a2")])).toEqual([
      { role: "user", content: "q2" },
      { role: "assistant", content: "a2" },
    ]);
  });
});

describe("chat scope", () => {
  it.each([
    [{}, ""],
    [{ q: "texting" }, ""],
    [{ year_min: "2018" }, "僅搜尋：2018 年起"],
    [{ year_max: "2020" }, "僅搜尋：2020 年以前"],
    [{ year_min: "2018", year_max: "2020" }, "僅搜尋：2018–2020 年"],
    [{ year_min: "2019", year_max: "2019" }, "僅搜尋：2019 年"],
    [{ year_min: "2018", author: "Lee A", tag: "adherence", study_type: "rct" }, "僅搜尋：2018 年起、作者 Lee A、關鍵詞 adherence、研究類型 RCT"],
  ])("%j reads %j", (set, text) => {
    expect(chatScope({ ...EMPTY_FILTERS, ...set })).toBe(text);
  });
});
