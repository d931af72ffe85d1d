import { useRef, useState } from "react";
import s from "./InsufficientBalanceDialog.module.css";
import { useDialogFocus } from "./useDialogFocus";
import type { InsufficientBalanceEvent, UnverifiedBalanceEvent } from "../generated/native";
import { useNativeEvent } from "./useNativeEvent";

// Either refusal: the wallet holds too little, or its balance could not be read.
export type InsufficientBalancePayload = Partial<InsufficientBalanceEvent> & Partial<UnverifiedBalanceEvent>;

const sol = (value: number) => `${value.toFixed(4)} SOL`;
const present = (value: number | null | undefined): value is number => typeof value === "number";

// Explains an automatic buy refused for lack of SOL. Shown once: later refusals
// stay silent until the wallet's balance is seen to rise.
export function InsufficientBalanceDialog() {
  const [payload, setPayload] = useState<InsufficientBalancePayload | null>(null);
  const [open, setOpen] = useState(false);
  const shown = useRef(false);
  const lastBalance = useRef<number | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  const close = () => setOpen(false);
  // Closing only dismisses the notice, so Escape closes it too.
  useDialogFocus(open && payload !== null, dialogRef, { initialFocus: okRef, onEscape: close });

  useNativeEvent("balance-updated", (p) => {
    const balance = ("sol" in p ? p.sol : null) ?? ("balance_sol" in p ? p.balance_sol : null);
    if (!present(balance)) return;
    if (lastBalance.current !== null && balance > lastBalance.current && shown.current) shown.current = false;
    lastBalance.current = balance;
  });

  useNativeEvent("insufficient-balance-error", (p) => {
    if (shown.current) return;
    shown.current = true;
    setPayload(p);
    setOpen(true);
  });

  if (!open || !payload) return null;

  const required = present(payload.required_balance) && payload.required_balance !== 0 ? payload.required_balance : null;
  const available = present(payload.available_balance) ? payload.available_balance : null;

  return (
    <div className={`${s.overlay} insufficient-balance-overlay`}>
      <div
        ref={dialogRef}
        className={s.dialog}
        role="alertdialog"
        aria-modal="true"
        aria-label="Insufficient Balance"
        tabIndex={-1}
      >
        <div className={s.header}>
          <span className={s.sign}>🚨</span>
          <h3 className={s.title}>Insufficient Balance</h3>
          <button type="button" className={s.close} aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        <div className={s.body}>
          <p className={s.message}>{payload.message}</p>
          {payload.token_symbol != null && (
            <div className={s.row}>
              <span>Token:</span>
              <span className={s.value}>
                <bdi>{payload.token_symbol}</bdi>
              </span>
            </div>
          )}
          <div className={s.details}>
            <div className={s.row}>
              <span>Trade Amount:</span>
              <span className={s.value}>{sol(payload.trade_amount ?? 0)}</span>
            </div>
            {required !== null && (
              <div className={s.row}>
                <span>Required (with fees):</span>
                <span className={s.required}>{sol(required)}</span>
              </div>
            )}
            {available !== null && (
              <div className={s.row}>
                <span>Available:</span>
                <span className={s.available}>{sol(available)}</span>
              </div>
            )}
            {required !== null && available !== null && (
              <div className={`${s.row} ${s.deficitRow}`}>
                <span>Deficit:</span>
                <span className={s.deficit}>{sol(required - available)}</span>
              </div>
            )}
          </div>
          <div className={s.notice}>
            <strong className={s.noticeHeading}>Security Requirement:</strong> A buy needs its amount and every fee it
            books available: the required figure above.
          </div>
          <button ref={okRef} type="button" className={s.ok} onClick={close}>
            OK, I'll Add More SOL
          </button>
        </div>
      </div>
    </div>
  );
}
