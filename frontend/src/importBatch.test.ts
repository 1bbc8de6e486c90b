import { describe, expect, it } from "vitest";
import { importedMessage, isHiddenPath, recognitionMessage, lastSegment, makeBatch, makeFolderBatch, makePathBatch, pathsFromPayload, queueCounts, skippedFromPayload, type ImportItem } from "./importBatch";
import { localId } from "./localId";

describe("import batches", () => {
  it("queues PDFs first in order, then the other files as errors", () => {
    const batch = makeBatch(["a.pdf", "b.txt", "c.PDF"], (name) => name);
    expect(batch.items.map((i) => [i.fileName, i.stage, i.message])).toEqual([
      ["a.pdf", "queued", "排隊中"],
      ["c.PDF", "queued", "排隊中"],
      ["b.txt", "error", "只支援 PDF"],
    ]);
    expect(batch.imports.map((i) => i.source)).toEqual(["a.pdf", "c.PDF"]);
    expect(batch.imports[1].itemId).toBe(batch.items[1].id);
  });

  it.each([
    ["C:\\Users\\me\\Papers\\trial.pdf", "trial.pdf"],
    ["/home/me/papers//review.PDF", "review.PDF"],
    ["relative/dir/", "dir"],
    ["plain.pdf", "plain.pdf"],
    ["\\\\server\\share\\x.pdf", "x.pdf"],
    ["///", "///"],
  ])("the last segment of %j is %j", (path, name) => {
    expect(lastSegment(path)).toBe(name);
  });

  it("reads only the text entries of a list payload, trimmed, without blanks", () => {
    expect(pathsFromPayload(" C:\\a.pdf ")).toEqual([]);
    expect(pathsFromPayload({ 0: "a.pdf" })).toEqual([]);
    expect(pathsFromPayload([1, 2])).toEqual([]);
    expect(pathsFromPayload([" C:\\docs\\a.pdf ", "", "  ", 7, "/b.txt"])).toEqual(["C:\\docs\\a.pdf", "/b.txt"]);
  });

  it("shows a path's file name and imports the whole path", () => {
    const batch = makePathBatch(["C:\\docs\\a.pdf", "/b.txt"]);
    expect(batch.items.map((i) => [i.fileName, i.stage])).toEqual([
      ["a.pdf", "queued"],
      ["b.txt", "error"],
    ]);
    expect(batch.imports.map((i) => i.source)).toEqual(["C:\\docs\\a.pdf"]);
  });
});

describe("folders and the queue's counts", () => {
  it("a picked folder imports its PDFs in path order, leaving out hidden entries and other files, with a note", () => {
    const batch = makeFolderBatch(
      ["top/b.pdf", "top/sub/a.PDF", "top/.hidden.pdf", "top/.cache/c.pdf", "top/notes.txt", "top/a.pdf"],
      (path) => path,
    );
    expect(batch.imports.map((i) => i.source)).toEqual(["top/a.pdf", "top/b.pdf", "top/sub/a.PDF"]);
    expect(batch.items.map((i) => [i.fileName, i.stage, i.message])).toEqual([
      ["a.pdf", "queued", "排隊中"],
      ["b.pdf", "queued", "排隊中"],
      ["a.PDF", "queued", "排隊中"],
      ["資料夾", "note", "略過 3 個隱藏或非 PDF 檔案"],
    ]);
    expect(makeFolderBatch(["top/a.pdf"], (p) => p).items.map((i) => i.stage)).toEqual(["queued"]);
  });

  it.each([
    ["top/.git/x.pdf", true],
    ["C:\\docs\\.trash\\x.pdf", true],
    ["../docs/x.pdf", false],
    ["./x.pdf", false],
    ["docs/x.pdf", false],
  ])("%s is hidden: %s", (path, hidden) => expect(isHiddenPath(path)).toBe(hidden));

  it("reads the shell's skipped counts, zero for anything else", () => {
    expect(skippedFromPayload({ folders: 2, skipped: 5 })).toEqual({ folders: 2, skipped: 5 });
    expect(skippedFromPayload({ folders: -1, skipped: "5" })).toEqual({ folders: 0, skipped: 0 });
    expect(skippedFromPayload(null)).toEqual({ folders: 0, skipped: 0 });
  });

  it("counts ended imports of all imports; cancelled ones and notes stand for none", () => {
    const stages = ["done", "done", "error", "processing", "queued", "queued", "cancelled", "note"] as const;
    const items = stages.map((stage, i) => ({ id: String(i), fileName: "", stage, message: "" }) as ImportItem);
    expect(queueCounts(items)).toEqual({ total: 6, settled: 3, done: 2, failed: 1, waiting: 2, finished: 4 });
  });
});

describe("local ids", () => {
  it("uses the platform's random UUID where it has one", () => {
    expect(localId({ randomUUID: () => "u-1", now: () => 1, random: () => 0.5 })).toBe("u-1");
  });

  it("falls back to the time and the hex digits of a random fraction", () => {
    expect(localId({ now: () => 1700000000000, random: () => 0.5 })).toBe("1700000000000-8");
    expect(localId({ now: () => 5, random: () => 0.75 })).toBe("5-c");
  });

  it("gives distinct ids", () => {
    expect(new Set(Array.from({ length: 100 }, () => localId())).size).toBe(100);
  });
});

describe("a finished import's message", () => {
  it.each([
    ["a card from the model", { pages: 4, chunks_count: 9, card_pending: false }, "4 頁，9 個切塊"],
    ["an older backend", { pages: 4, chunks_count: 9 }, "4 頁，9 個切塊"],
    ["no model set up", { pages: 4, chunks_count: 9, card_pending: true, card_error: null }, "4 頁，9 個切塊，資訊卡待補"],
    ["a model that failed", { pages: 4, chunks_count: 9, card_pending: true, card_error: "HTTP 529" }, "4 頁，9 個切塊，資訊卡待補（HTTP 529）"],
  ])("%s", (_, reply, message) => {
    expect(importedMessage(reply)).toBe(message);
  });

  it.each([
    [{ recognition: [{ file: "other.pdf", done: 1, total: 2 }, { file: "scan.pdf", done: 3, total: 12 }] }, "辨識文字 3/12 頁"],
    [{ recognition: [{ file: "scan.pdf", done: 0, total: 0 }] }, null],
    [{ recognition: [null, { file: "scan.pdf", done: "3", total: 12 }] }, null],
    [{ recognition: "scan.pdf" }, null],
    [{ status: "ok" }, null],
    [undefined, null],
  ])("reads the recognition progress of scan.pdf from %j", (health, expected) => {
    expect(recognitionMessage(health, "scan.pdf")).toBe(expected);
  });
});
