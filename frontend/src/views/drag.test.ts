import { describe, expect, it } from "vitest";
import { droppedEntries } from "./drag";

// A drop as a browser gives it: file items, each a file or a folder entry.
function transfer(entries: { name: string; folder?: boolean }[], withItems = true): DataTransfer {
  const files = entries.map((e) => ({ name: e.name }) as File);
  const items = entries.map((e, i) => ({ kind: "file", getAsFile: () => files[i], webkitGetAsEntry: () => ({ isDirectory: !!e.folder }) }));
  return { files, items: withItems ? items : [] } as unknown as DataTransfer;
}

describe("dropped entries", () => {
  it("tells dropped folders from files", () => {
    const { files, folders } = droppedEntries(transfer([{ name: "a.pdf" }, { name: "papers", folder: true }, { name: "b.txt" }]));
    expect(files.map((f) => f.name)).toEqual(["a.pdf", "b.txt"]);
    expect(folders).toEqual(["papers"]);
  });

  it("takes every file when the drop lists no items", () => {
    expect(droppedEntries(transfer([{ name: "a.pdf" }], false))).toEqual({ files: [{ name: "a.pdf" }], folders: [] });
  });
});
