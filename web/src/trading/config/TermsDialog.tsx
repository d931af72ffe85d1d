import { AlertTriangle, Check, X } from "lucide-react";
import { useRef } from "react";
import { useDialogFocus } from "../../components/useDialogFocus";
import { TERMS_TEXT } from "./terms";
import s from "./TermsDialog.module.css";

export type TermsDialogProps = { busy: boolean; onDecline: () => void; onAccept: () => void };

// The risk notice the user accepts once per wallet before trading turns real.
export function TermsDialog({ busy, onDecline, onAccept }: TermsDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  // Escape declines, as a click beside the dialog does; not while the acceptance is being saved.
  useDialogFocus(true, dialogRef, { onEscape: busy ? undefined : onDecline });
  return (
    <div
      className={`${s.overlay} tos-modal-overlay`}
      onClick={(event) => {
        if (event.target === event.currentTarget) onDecline();
      }}
    >
      <div
        ref={dialogRef}
        className={`${s.dialog} tos-modal`}
        role="dialog"
        aria-modal="true"
        aria-label="Terms of Service - Risk Notice"
        tabIndex={-1}
      >
        <div className={s.header}>
          <AlertTriangle size={24} color="#ff6b35" />
          <h3>Terms of Service - Risk Notice</h3>
        </div>
        <div className={`${s.text} tos-text`} tabIndex={0}>
          {TERMS_TEXT}
        </div>
        <div className={s.actions}>
          <button type="button" className={`${s.decline} tos-decline`} disabled={busy} onClick={onDecline}>
            <X size={16} /> Decline
          </button>
          <button type="button" className={`${s.accept} tos-accept`} disabled={busy} onClick={onAccept}>
            {busy ? (
              <>
                <span className={s.spinner} role="status" aria-label="Loading" /> Saving...
              </>
            ) : (
              <>
                <Check size={16} /> I Accept - Enable Real Trading
              </>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
