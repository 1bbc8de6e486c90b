import { describe, expect, it } from "vitest";
import { embeddingProblem, workNotice } from "./workNotice";

const MB = 1024 * 1024;
const older = { status: "ok", embedding_status: "ready", embedding_error: "" };
const download = (received: unknown, total: unknown) => ({ ...older, embedding_download: { file: "onnx/model.onnx", received, total } });

describe("background work notice", () => {
  it.each([
    ["an older backend", older, null],
    ["everything ready", { ...older, embedding_download: null, index_status: "ready", index_error: "" }, null],
    ["not a health object", "ok", null],
    ["cards waiting for the model", { ...older, index_status: "ready", cards_pending: 3 }, "3 篇資訊卡待補"],
    ["no card waiting", { ...older, index_status: "ready", cards_pending: 0 }, null],
    ["the index before the cards", { ...older, index_status: "loading", cards_pending: 3 }, "正在載入搜尋索引…"],
    ["an index status the page does not know", { ...older, index_status: "paused" }, null],
    ["a download, percent rounded down", download(0.999 * 117.4 * MB, 117.4 * MB), "正在下載語意模型 99%（117.2 / 117.4 MB）"],
    ["a download just started", download(0, 235 * MB), "正在下載語意模型 0%（0.0 / 235.0 MB）"],
    ["a download without a size", download(12.96 * MB, null), "正在下載語意模型（12.9 MB）"],
    ["a size of zero counts as none", download(1000, 0), "正在下載語意模型（0.0 MB）"],
    ["received beyond the size", download(3 * MB, 2 * MB), "正在下載語意模型 100%（3.0 / 2.0 MB）"],
    ["a malformed count", download("many", 2 * MB), "正在下載語意模型 0%（0.0 / 2.0 MB）"],
    ["the index building", { ...older, index_status: "building", index_progress: { done: 1999, total: 4000 }, index_error: "" }, "正在為舊文獻建立搜尋索引 49%"],
    ["the index building, no progress yet", { ...older, index_status: "building" }, "正在為舊文獻建立搜尋索引…"],
    ["the index building, nothing to count", { ...older, index_status: "building", index_progress: { done: 0, total: 0 } }, "正在為舊文獻建立搜尋索引…"],
    ["the index loading", { ...older, index_status: "loading", index_progress: { done: 10, total: 50 } }, "正在載入搜尋索引…"],
    ["a download while the index waits for it", { ...download(MB, 2 * MB), index_status: "building", index_error: "model loading" }, "正在下載語意模型 50%（1.0 / 2.0 MB）"],
  ])("%s", (_, body, text) => {
    expect(workNotice(body)?.text ?? null).toBe(text);
  });

  it("tells why the building is held up in its tooltip only", () => {
    const held = { ...older, index_status: "building", index_progress: { done: 5, total: 10 }, index_error: "embedding model failed to load" };
    expect(workNotice(held)).toEqual({ kind: "building", text: "正在為舊文獻建立搜尋索引 50%", title: "embedding model failed to load" });
    expect(workNotice({ ...held, index_error: 42 })?.title).toBe("");
  });
});

describe("embedding model problem", () => {
  it.each([
    ["a ready model", older, null],
    ["a model loading", { ...older, embedding_status: "loading" }, null],
    ["a model that failed with its reason", { ...older, embedding_status: "error", embedding_error: "no model.onnx in /m" }, "no model.onnx in /m"],
    ["a model that failed without one", { ...older, embedding_status: "error", embedding_error: null }, "error"],
    ["no health reply", null, null],
  ])("%s", (_, body, problem) => {
    expect(embeddingProblem(body)).toBe(problem);
  });
});
