// The keyboard manners of a modal dialog. While it is open, focus starts
// inside it (on `initialFocus`, else its first focusable element, else the
// dialog itself), Tab and Shift+Tab go round its own elements only, and
// Escape calls `onEscape` when the dialog has a cancel to give it. When it
// closes, focus goes back to the element that had it before.
//
//   const onKeyDown = useDialogFocus(isOpen, dialogRef, { onEscape: cancel });
//   <div ref={dialogRef} role="dialog" aria-modal="true" tabIndex={-1} onKeyDown={onKeyDown}>

import { useCallback, useEffect, useRef, type KeyboardEvent, type RefObject } from "react";

const FOCUSABLE = [
  "button:not([disabled])",
  "a[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

function focusables(dialog: HTMLElement | null): HTMLElement[] {
  return dialog ? [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)] : [];
}

export type DialogFocusOptions = {
  onEscape?: () => void;
  initialFocus?: RefObject<HTMLElement | null>;
};

export function useDialogFocus(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  { onEscape, initialFocus }: DialogFocusOptions = {},
): (event: KeyboardEvent<HTMLElement>) => void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const initial = useRef(initialFocus);
  initial.current = initialFocus;

  useEffect(() => {
    if (!open) return;
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = dialog.current;
    (initial.current?.current ?? focusables(element)[0] ?? element)?.focus();
    return () => {
      if (returnTo?.isConnected) returnTo.focus();
    };
  }, [open, dialog]);

  return useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      if (event.key === "Escape") {
        if (!escape.current) return;
        event.preventDefault();
        event.stopPropagation();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(dialog.current);
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (!first || !last) {
        event.preventDefault();
      } else if (event.shiftKey && (active === first || active === dialog.current)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        first.focus();
      }
    },
    [dialog],
  );
}
