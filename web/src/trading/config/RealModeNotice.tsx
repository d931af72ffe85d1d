import { AlertTriangle, Settings, Unlock, Wallet } from "lucide-react";
import { useRef } from "react";
import { useDialogFocus } from "../../components/useDialogFocus";
import type { NoticeVariant } from "./useTradingValidation";
import type { ValidationResult } from "./useWalletStatus";
import s from "./RealModeNotice.module.css";

export type RealModeNoticeProps = {
  validation: ValidationResult | null;
  onConfigureWallet: () => void;
  onUnlockWallet: () => void;
  onDismiss: () => void;
  variant: NoticeVariant;
};

const MODAL_HEADINGS: Record<string, string> = {
  NEEDS_UNLOCK: "🔒 Wallet Locked",
  NO_WALLET: "🔐 Wallet Not Configured",
  TOS_NOT_ACCEPTED: "📜 Terms of Service Required",
};

// Why real trading cannot be turned on yet, with the way forward: the
// wallet's set-up, its unlock, or (behind the terms dialog) the terms.
export function RealModeNotice({ validation, onConfigureWallet, onUnlockWallet, onDismiss, variant }: RealModeNoticeProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const shown = validation !== null && !validation.allowed;
  // The modal form holds the keyboard; Escape dismisses it as its Cancel does.
  useDialogFocus(shown && variant === "modal", boxRef, { onEscape: onDismiss });
  if (!validation || validation.allowed) return null;
  const { error, message } = validation;

  if (variant === "modal") {
    return (
      <div
        className={`${s.overlay} real-mode-notice-overlay`}
        onClick={(event) => {
          if (event.target === event.currentTarget) onDismiss();
        }}
      >
        <div
          ref={boxRef}
          className={`${s.box} real-mode-notice`}
          role="alertdialog"
          aria-modal="true"
          aria-label={MODAL_HEADINGS[error]}
          data-error={error}
          tabIndex={-1}
        >
          <AlertTriangle className={s.icon} size={32} />
          <h3 className={s.heading}>{MODAL_HEADINGS[error]}</h3>
          <p className={s.message}>{message}</p>
          <div className={s.actions}>
            {error === "NO_WALLET" && (
              <button
                type="button"
                className={s.primary}
                onClick={() => {
                  onConfigureWallet();
                  onDismiss();
                }}
              >
                <Settings size={16} /> Configure Wallet
              </button>
            )}
            {error === "NEEDS_UNLOCK" && (
              <button type="button" className={s.primary} onClick={onUnlockWallet}>
                <Unlock size={16} /> Unlock Wallet
              </button>
            )}
            <button type="button" className={s.secondary} onClick={onDismiss}>
              Cancel
            </button>
          </div>
        </div>
      </div>
    );
  }

  const locked = error === "NEEDS_UNLOCK";
  return (
    <div className={`${s.inline} real-mode-notice-inline`} role="alert" data-error={error}>
      <AlertTriangle className={s.icon} size={20} />
      <div className={s.inlineText}>
        <strong>{error === "NO_WALLET" ? "🔐 Wallet Not Configured" : locked ? "🔒 Wallet Locked" : ""}</strong>
        <span>{locked ? "Wallet is locked. Unlock for trading session." : message}</span>
      </div>
      {error === "NO_WALLET" && (
        <button type="button" className={s.primary} onClick={onConfigureWallet}>
          <Wallet size={16} /> Setup Wallet
        </button>
      )}
      {locked && (
        <button type="button" className={s.primary} onClick={onUnlockWallet}>
          <Unlock size={16} /> Unlock
        </button>
      )}
    </div>
  );
}
