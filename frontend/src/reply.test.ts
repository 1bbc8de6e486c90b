import { describe, expect, it } from "vitest";
import { NO_BODY, ReplyError, failureMessage, fieldProblems, readReply } from "./reply";

describe("reply rule", () => {
  it.each([
    [200, '{"a":1}', { a: 1 }],
    [200, "[]", []],
    [204, "", NO_BODY],
    [200, "not json", NO_BODY],
  ])("status %i with body %j gives its parsed body", (status, text, expected) => {
    expect(readReply(status, text)).toEqual(expected);
  });

  it.each([
    [404, '{"detail":"Reference not found."}', "Reference not found."],
    [502, "Bad gateway", "HTTP 502"],
    [500, "", "HTTP 500"],
    [400, '{"message":"x"}', "HTTP 400"],
    [400, '["detail"]', "HTTP 400"],
    [400, '{"detail":null}', "HTTP 400"],
    [503, '{"detail":42}', "42"],
    [
      422,
      '{"detail":[{"loc":["body","question"],"msg":"Field required"},{"loc":["query","year"],"msg":"Input should be a valid integer"}]}',
      "question: Field required; year: Input should be a valid integer",
    ],
    [422, '{"detail":{"reason":"x"}}', '{"reason":"x"}'],
  ])("status %i with body %s fails with %j", (status, text, message) => {
    expect(() => readReply(status, text)).toThrowError(message);
  });

  it("takes the failure's message or the fallback", () => {
    expect(failureMessage(new TypeError("Failed to fetch"), "x")).toBe("Failed to fetch");
    expect(failureMessage(new Error(""), "讀取文獻庫失敗")).toBe("讀取文獻庫失敗");
    expect(failureMessage(undefined, "匯入失敗")).toBe("匯入失敗");
    expect(failureMessage("command not allowed: x", "y")).toBe("command not allowed: x");
  });
});

describe("field problems", () => {
  it("gathers a validation failure's messages by field and ignores other failures", () => {
    const detail = [
      { loc: ["body", "year"], msg: "Input should be an integer" },
      { loc: ["body", "year"], msg: "too small" },
      { loc: ["body", "doi"], msg: "bad DOI" },
      "loose text",
    ];
    expect(fieldProblems(new ReplyError("x", 422, detail))).toEqual({ year: "Input should be an integer; too small", doi: "bad DOI" });
    expect(fieldProblems(new ReplyError("Reference not found.", 404, "Reference not found."))).toEqual({});
    expect(fieldProblems(new Error("offline"))).toEqual({});
  });
});
