// The keyboard contract of a modal dialog while it is open: the focus moves into the dialog's box
// and stays there (Tab and Shift+Tab wrap around its controls; a click outside takes no focus, and a
// focus that lands outside is brought back), Esc anywhere closes it, and once it closes the focus returns to the element that
// had it when it opened (the button that opened it).
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

function stops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

export function useModal(box: RefObject<HTMLElement | null>, open: boolean, onClose: () => void) {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    box.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      const dialog = box.current;
      if (!dialog) return;
      if (event.key === "Escape") {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== "Tab") return;
      const all = stops(dialog);
      const at = document.activeElement;
      const inside = at !== dialog && dialog.contains(at);
      if (all.length === 0) {
        event.preventDefault();
        dialog.focus();
      } else if (event.shiftKey && (!inside || at === all[0])) {
        event.preventDefault();
        all[all.length - 1].focus();
      } else if (!event.shiftKey && inside && at === all[all.length - 1]) {
        event.preventDefault();
        all[0].focus();
      }
    };
    const outside = (event: Event) => {
      const dialog = box.current;
      return dialog !== null && !dialog.contains(event.target as Node);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (outside(event)) box.current?.focus();
    };
    const onMouseDown = (event: MouseEvent) => {
      if (outside(event)) event.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("mousedown", onMouseDown);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("mousedown", onMouseDown);
      opener?.focus();
    };
  }, [open, box]);
}
