import { describe, expect, it } from "vitest";
import { dragStep, droppedEntries, NO_DRAG, type DragStep } from "./drag";

// A drop as a browser gives it: file items, each a file or a folder entry.
function transfer(entries: { name: string; folder?: boolean }[], withItems = true): DataTransfer {
  const files = entries.map((e) => ({ name: e.name }) as File);
  const items = entries.map((e, i) => ({ kind: "file", getAsFile: () => files[i], webkitGetAsEntry: () => ({ isDirectory: !!e.folder }) }));
  return { files, items: withItems ? items : [] } as unknown as DataTransfer;
}

describe("a file drag over the page", () => {
  const after = (steps: DragStep[], from = NO_DRAG) => steps.reduce(dragStep, from);

  it("keeps the overlay up while a drag crosses inner elements, until it really leaves", () => {
    let drag = after(["enter", "enter", "leave"]);
    expect(drag).toEqual({ depth: 1, overlay: true });
    drag = after(["leave"], drag);
    expect(drag).toEqual(NO_DRAG);
    expect(after(["leave"], drag)).toEqual(NO_DRAG);
    expect(after(["enter", "enter", "drop"], drag)).toEqual(NO_DRAG);
    expect(after(["over"])).toEqual({ depth: 0, overlay: true });
  });
});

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
