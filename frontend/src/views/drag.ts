// Drags that carry files, how deep one is inside the page, and what a drop holds: files, and
// folders (a plain browser gives a dropped folder as an entry it cannot read; the shell hands
// folders over as paths instead).
import type { DragEvent } from "react";

// A file drag over the page: entering an inner element counts one more, leaving one one less, so
// that the overlay stays up while the drag crosses inner elements and goes only when it leaves.
export interface FileDrag {
  depth: number;
  overlay: boolean;
}

export const NO_DRAG: FileDrag = { depth: 0, overlay: false };

export type DragStep = "enter" | "over" | "leave" | "drop";

export function dragStep(drag: FileDrag, step: DragStep): FileDrag {
  switch (step) {
    case "enter":
      return { depth: drag.depth + 1, overlay: true };
    case "over":
      return drag.overlay ? drag : { ...drag, overlay: true };
    case "leave": {
      const depth = Math.max(0, drag.depth - 1);
      return depth === 0 ? NO_DRAG : { ...drag, depth };
    }
    case "drop":
      return NO_DRAG;
  }
}

export function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

export function droppedEntries(transfer: DataTransfer): { files: File[]; folders: string[] } {
  const items = Array.from(transfer.items ?? []).filter((item) => item.kind === "file");
  if (items.length === 0) return { files: Array.from(transfer.files ?? []), folders: [] };
  const files: File[] = [];
  const folders: string[] = [];
  for (const item of items) {
    const file = item.getAsFile();
    if (!file) continue;
    if (item.webkitGetAsEntry?.()?.isDirectory) folders.push(file.name);
    else files.push(file);
  }
  return { files, folders };
}
