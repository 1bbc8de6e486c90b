import { describe, expect, it } from "vitest";
import { lastSegment, makeBatch, makePathBatch, pathsFromPayload } from "./importBatch";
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
