// Whether a drag carries files: only such drags are handled by the page.
import type { DragEvent } from "react";

export function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}
