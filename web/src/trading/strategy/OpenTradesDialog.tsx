import { useRef } from "react";
import { createPortal } from "react-dom";
import { AlertTriangle, RotateCcw, Shield, X } from "lucide-react";
import { useDialogFocus } from "../../components/useDialogFocus";
import s from "./OpenTradesDialog.module.css";

export type OpenTradesDialogProps = {
  count: number;
  strategyName: string;
  onCloseAll: () => void;
  onSwitchOnly: () => void;
  onCancel: () => void;
};

// Asked before the strategy changes while trades are open: close them first
// (recommended, so no trade is left to the exit rules of a strategy that is no
// longer active) or switch and let them run out under the old rules.
export function OpenTradesDialog({ count, strategyName, onCloseAll, onSwitchOnly, onCancel }: OpenTradesDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(true, dialogRef, { onEscape: onCancel });
  return createPortal(
    <div className={`${s.backdrop} open-trades-backdrop`}>
      <div
        ref={dialogRef}
        className={`${s.dialog} open-trades-dialog`}
        role="dialog"
        aria-modal="true"
        aria-label="Open Trades Detected"
        data-testid="open-trades-dialog"
        tabIndex={-1}
      >
        <div className={s.header}>
          <AlertTriangle size={24} color="#ff6b35" aria-hidden="true" />
          <h3 className={s.title}>Open Trades Detected</h3>
          <button type="button" className={s.close} aria-label="Close" data-testid="open-trades-close" onClick={onCancel}>
            <X size={20} />
          </button>
        </div>
        <div className={s.body}>
          <p className={s.text} data-testid="open-trades-text">
            You have <strong>{`${count} open trades`}</strong> using the current strategy.
            <br />
            What would you like to do before switching to <strong>{strategyName}</strong>?
          </p>
          <div className={s.options}>
            <div className={`${s.option} ${s.recommended}`}>
              <div className={s.optionHeader}>
                <Shield size={18} aria-hidden="true" />
                <h4>Close All Trades</h4>
                <span className={s.badge}>Recommended</span>
              </div>
              <p>
                Close all open trades with current strategy before switching. This prevents potential losses from
                strategy conflicts.
              </p>
              <button type="button" className={s.primary} data-testid="close-all-and-switch" onClick={onCloseAll}>
                <Shield size={16} aria-hidden="true" /> Close All &amp; Switch
              </button>
            </div>
            <div className={`${s.option} ${s.advanced}`}>
              <div className={s.optionHeader}>
                <RotateCcw size={18} aria-hidden="true" />
                <h4>Keep Trades Open</h4>
                <span className={`${s.badge} ${s.warningBadge}`}>Advanced</span>
              </div>
              <p>
                Switch strategy but keep existing trades running with old strategy. Only new trades will use the new
                strategy.
              </p>
              <button type="button" className={s.secondary} data-testid="switch-strategy-only" onClick={onSwitchOnly}>
                <RotateCcw size={16} aria-hidden="true" /> Switch Strategy Only
              </button>
            </div>
          </div>
        </div>
        <div className={s.footer}>
          <button type="button" className={s.cancel} data-testid="open-trades-cancel" onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
