import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { AlertTriangle, X } from "lucide-react";
import { useDialogFocus } from "../components/useDialogFocus";
import s from "./ConfirmationModal.module.css";

export type ConfirmationType = "danger" | "warning" | "info";

export type ConfirmationModalProps = {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: string;
  /** A text becomes a paragraph; rich content is shown as it is. */
  message: ReactNode;
  confirmText?: string;
  cancelText?: string;
  /** "danger", "warning", or anything else for info. */
  type?: string;
  loading?: boolean;
};

function kindOf(type: string): ConfirmationType {
  return type === "danger" || type === "warning" ? type : "info";
}

// Asks before a page action runs. It is drawn on the document's body, over
// the whole window (sidebar included), whatever layer the page sits in. While the action runs (`loading`) the
// buttons wait for it; a click on the backdrop still closes the dialog, and
// the action goes on to its end.
export function ConfirmationModal({
  isOpen,
  onClose,
  onConfirm,
  title,
  message,
  confirmText = "Confirm",
  cancelText = "Cancel",
  type = "warning",
  loading = false,
}: ConfirmationModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(isOpen, dialogRef, { onEscape: loading ? undefined : onClose });
  if (!isOpen) return null;
  const kind = kindOf(type);
  return createPortal(
    <div
      className={`${s.backdrop} confirmation-modal-backdrop`}
      data-testid="confirmation-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className={`${s.dialog} confirmation-modal`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
      >
        <div className={s.header}>
          <span className={`${s.icon} ${s[kind]}`} data-kind={kind}>
            <AlertTriangle size={22} />
          </span>
          <h3 className={s.title}>{title}</h3>
          <button type="button" className={s.close} aria-label="Close" disabled={loading} onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className={s.body}>{typeof message === "string" ? <p>{message}</p> : message}</div>
        <div className={s.actions}>
          <button type="button" className={s.cancel} disabled={loading} onClick={onClose}>
            {cancelText}
          </button>
          <button
            type="button"
            className={`${s.confirm} ${s[`confirm_${kind}`]}`}
            data-kind={kind}
            disabled={loading}
            onClick={onConfirm}
          >
            {loading ? "Processing..." : confirmText}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
