// Drags that carry files, and what a drop holds: files, and folders (a plain browser gives a
// dropped folder as an entry it cannot read; the shell hands folders over as paths instead).
import type { DragEvent } from "react";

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
