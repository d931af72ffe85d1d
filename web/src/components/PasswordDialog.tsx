import { useRef, useState, type KeyboardEvent } from "react";
import s from "./PasswordDialog.module.css";
import { useDialogFocus } from "./useDialogFocus";

export type PasswordDialogProps = {
  isOpen: boolean;
  /** Resolves when the password was accepted; rejects with the reason otherwise. */
  onConfirm: (password: string) => Promise<unknown> | unknown;
  onCancel: () => void;
  title?: string;
  message?: string;
};

function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return "Failed to unlock wallet";
}

// Asks for the wallet password. The owner closes it after a successful
// confirmation; a failed one leaves it open with the reason.
export function PasswordDialog({
  isOpen,
  onConfirm,
  onCancel,
  title = "Unlock Wallet",
  message = "Enter your wallet password to unlock trading:",
}: PasswordDialogProps) {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const busyRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);

  const cancel = () => {
    setPassword("");
    setError("");
    onCancel();
  };

  // Escape is the Cancel button's shortcut, so it waits for an answer too.
  useDialogFocus(isOpen, dialogRef, {
    initialFocus: inputRef,
    onEscape: () => {
      if (!busyRef.current) cancel();
    },
  });

  if (!isOpen) return null;

  const submit = async () => {
    if (busyRef.current) return;
    if (!password.trim()) {
      setError("Password is required");
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      await onConfirm(password);
      setPassword("");
      setError("");
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || busy || !password.trim()) return;
    event.preventDefault();
    event.stopPropagation();
    void submit();
  };

  return (
    <div className={`${s.overlay} password-dialog-overlay`}>
      <div
        ref={dialogRef}
        className={`${s.dialog} password-dialog`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
      >
        <div className={s.header}>
          <h3 className={s.title}>{title}</h3>
        </div>
        <div className={s.content}>
          <p className={s.message}>{message}</p>
          <input
            ref={inputRef}
            type="password"
            className={`${s.input} ${error ? `${s.inputError} error` : ""}`}
            placeholder="Enter password..."
            value={password}
            disabled={busy}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {error && (
            <div className={`${s.errorText} error-message`} role="alert">
              {error}
            </div>
          )}
        </div>
        <div className={s.actions}>
          <button type="button" className={`${s.cancel} btn-cancel`} disabled={busy} onClick={cancel}>
            Cancel
          </button>
          <button
            type="button"
            className={`${s.confirm} btn-confirm`}
            disabled={busy || !password.trim()}
            onClick={() => void submit()}
          >
            {busy ? "Unlocking..." : "Unlock"}
          </button>
        </div>
      </div>
    </div>
  );
}
