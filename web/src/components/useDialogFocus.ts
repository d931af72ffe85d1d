// The keyboard manners of a modal dialog. While it is open, focus starts
// inside it (on `initialFocus`, else its first focusable element, else the
// dialog itself), Tab and Shift+Tab go round its own elements only, focus
// that lands outside it (a click behind, a focused button that went away) is
// brought back, and Escape calls `onEscape` when the dialog has a cancel to
// give it. When it closes, focus goes back to the element that had it before
// (or, when that cannot take it, into the dialog below it).
//
// Dialogs open over dialogs (the password dialog over the trading settings):
// only the uppermost open one acts, so Escape closes that one alone and Tab
// stays in it. The keys are heard on the document, so they are caught even
// when focus has fallen to the page's body.
//
//   useDialogFocus(isOpen, dialogRef, { onEscape: cancel });
//   <div ref={dialogRef} role="dialog" aria-modal="true" tabIndex={-1}>

import { useLayoutEffect, useRef, type RefObject } from "react";

const FOCUSABLE = [
  "button:not([disabled])",
  "a[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

// A part of the dialog kept mounted but hidden (a tab not shown) takes no focus.
function focusables(dialog: HTMLElement | null): HTMLElement[] {
  return dialog ? [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.closest("[hidden]")) : [];
}

type OpenDialog = { dialog: RefObject<HTMLElement | null> };

// The open dialogs of the page, in the order they opened.
const openDialogs: OpenDialog[] = [];

// The uppermost open dialog: the last opened, unless a dialog opened with it
// sits inside it (a child's effects run before its parent's).
function uppermost(): OpenDialog | undefined {
  for (let i = openDialogs.length - 1; i >= 0; i -= 1) {
    const element = openDialogs[i].dialog.current;
    const holdsAnother = openDialogs.some((other, j) => j !== i && other.dialog.current && element?.contains(other.dialog.current));
    if (!holdsAnother) return openDialogs[i];
  }
  return undefined;
}

export type DialogFocusOptions = {
  onEscape?: () => void;
  initialFocus?: RefObject<HTMLElement | null>;
};

export function useDialogFocus(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  { onEscape, initialFocus }: DialogFocusOptions = {},
): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const initial = useRef(initialFocus);
  initial.current = initialFocus;

  // Before the dialog is painted: it never shows with focus still behind it.
  useLayoutEffect(() => {
    if (!open) return;
    const entry: OpenDialog = { dialog };
    openDialogs.push(entry);
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (initial.current?.current ?? focusables(dialog.current)[0] ?? dialog.current)?.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      const element = dialog.current;
      if (!element || uppermost() !== entry) return;
      if (event.key === "Escape") {
        if (!escape.current) return;
        event.preventDefault();
        event.stopPropagation();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(element);
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (!first || !last) {
        event.preventDefault();
        element.focus();
      } else if (!(active instanceof Node) || !element.contains(active)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      } else if (event.shiftKey && (active === first || active === element)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        first.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      const element = dialog.current;
      if (!element || uppermost() !== entry) return;
      if (event.target instanceof Node && !element.contains(event.target)) {
        (focusables(element)[0] ?? element).focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
      openDialogs.splice(openDialogs.indexOf(entry), 1);
      if (returnTo?.isConnected) returnTo.focus();
      // An opener that cannot take focus back (gone, or disabled while its
      // dialog's work runs) leaves it with the dialog below, if one is open.
      const below = uppermost()?.dialog.current;
      if (below && !below.contains(document.activeElement)) (focusables(below)[0] ?? below).focus();
    };
  }, [open, dialog]);
}
