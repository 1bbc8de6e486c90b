import { describe, expect, it } from "vitest";
import { EMBEDDING_MESSAGE, FIELDS_MESSAGE, NETWORK_MESSAGE, NO_MODEL_MESSAGE, fieldMessage, fieldMessages, needsModelSetup, saveMessage, userMessage } from "./messages";
import { ReplyError } from "./reply";

const reply = (status: number, detail: unknown) => new ReplyError(typeof detail === "string" ? detail : "x", status, detail);

describe("user messages", () => {
  it.each([
    ["a request that cannot be made", new TypeError("Failed to fetch"), NETWORK_MESSAGE, "Failed to fetch"],
    ["no API key", reply(503, "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example."), NO_MODEL_MESSAGE, "ANTHROPIC_API_KEY is missing. Create backend/.env from backend/.env.example."],
    ["no relay address", reply(503, "CARREL_PROXY_URL is missing for proxy AI mode."), NO_MODEL_MESSAGE, "CARREL_PROXY_URL is missing for proxy AI mode."],
    ["a broken PDF", reply(400, "Cannot open PDF: format error: no objects found"), "無法讀取這個 PDF：檔案可能已損毀或受密碼保護", "Cannot open PDF: format error: no objects found"],
    ["a PDF without text", reply(400, "This PDF has no text layer, and text recognition is turned off."), "這個 PDF 沒有可讀取的文字", "This PDF has no text layer, and text recognition is turned off."],
    ["an unreadable path", reply(400, "Cannot read PDF path: [Errno 13] Permission denied"), "無法讀取這個檔案：請確認檔案權限", "Cannot read PDF path: [Errno 13] Permission denied"],
    ["a missing path", reply(404, "PDF path does not exist."), "找不到這個檔案", "PDF path does not exist."],
    ["a missing reference", reply(404, "Reference not found."), "找不到這篇文獻，可能已被刪除", "Reference not found."],
    ["a missing stored PDF", reply(404, "The reference's PDF file is missing."), "找不到這篇文獻的 PDF 檔案", "The reference's PDF file is missing."],
    [
      "an embedding model that cannot load",
      reply(500, "Import failed: the embedding model intfloat/e5 failed to load from /home/u/.cache/models: no such file"),
      EMBEDDING_MESSAGE,
      "Import failed: the embedding model intfloat/e5 failed to load from /home/u/.cache/models: no such file",
    ],
    ["a model service failure", reply(502, "The model service answered HTTP 529: overloaded"), "語言模型服務沒有回應，請稍後再試", "The model service answered HTTP 529: overloaded"],
    ["an unknown backend text", reply(500, "Import failed: disk full"), "匯入失敗", "Import failed: disk full"],
    ["a shell refusal", new Error("not a file of the library"), "匯入失敗", "not a file of the library"],
    ["a failure without text", new Error(""), "匯入失敗", ""],
  ])("%s", (_, error, message, detail) => {
    expect(userMessage(error, "匯入失敗")).toEqual({ message, detail });
  });

  it("tells when the model needs setting up", () => {
    expect(needsModelSetup("ANTHROPIC_API_KEY is missing. Create …")).toBe(true);
    expect(needsModelSetup("Reference not found.")).toBe(false);
  });
});

describe("field messages", () => {
  it.each([
    ["title", "String should have at least 1 character", "標題不可空白"],
    ["title", "String should have at most 4000 characters", "標題最多 4000 個字"],
    ["keywords", "List should have at most 500 items", "關鍵詞最多 500 項"],
    ["year", "Input should be a whole year between 1 and 9999, or null", "年份須為 1 到 9999 的整數，或留空"],
    ["doi", "Input should be a DOI such as 10.1000/xyz123", "DOI 格式不正確，應如 10.1000/xyz123"],
    ["proxy_url", "Input should be an http:// or https:// address", "中繼位址須以 http:// 或 https:// 開頭"],
    ["api_key", "Input should be one line", "API 金鑰只能有一行"],
    ["study_type_category", "Input should be one of 'rct', 'other'", "研究主類不是可選的值"],
    ["title", "Something new", "Something new"],
  ])("%s: %s", (field, problem, expected) => {
    expect(fieldMessage(field, problem)).toBe(expected);
  });

  it("words a validation failure by field and points the save's message at the fields", () => {
    const detail = [
      { loc: ["body", "title"], msg: "String should have at least 1 character" },
      { loc: ["body", "year"], msg: "Input should be a whole year between 1 and 9999, or null" },
    ];
    const error = new ReplyError("title: String should have at least 1 character; year: …", 422, detail);
    expect(fieldMessages(error)).toEqual({ title: "標題不可空白", year: "年份須為 1 到 9999 的整數，或留空" });
    expect(saveMessage(error, "儲存修正失敗")).toEqual({ message: FIELDS_MESSAGE, detail: error.message });
    expect(saveMessage(new TypeError("Failed to fetch"), "儲存修正失敗").message).toBe(NETWORK_MESSAGE);
  });
});
