import type { FeeInfo } from "../../analytics/usePlatformFeeInfo";
import s from "./VexarinFeeDisplay.module.css";

export type VexarinFeeDisplayProps = { feeInfo: FeeInfo | null; loading: boolean; error: string | null };

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

const holdings = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

// The platform fee the unlocked wallet pays, which falls as its holding of the
// product token grows.
export function VexarinFeeDisplay({ feeInfo, loading, error }: VexarinFeeDisplayProps) {
  if (loading) {
    return (
      <div className={`${s.card} ${s.centred} vexarin-fee-display`}>
        <div className={s.spinner} role="status" aria-label="Loading" />
        <span>Loading fee information...</span>
      </div>
    );
  }
  if (error) {
    return (
      <div className={`${s.card} ${s.error} vexarin-fee-display`}>
        <span>⚠️</span>
        <div>
          <strong>Fee Calculation Error</strong>
          <p>{error}</p>
        </div>
      </div>
    );
  }
  if (!feeInfo) return null;
  return (
    <div className={`${s.card} vexarin-fee-display`} data-testid="vexarin-fee-display">
      <div className={s.header}>
        <span>💎</span>
        <h4>Your Vexarin Trading Fees</h4>
      </div>
      <div className={s.rate}>
        <span className={s.rateValue}>{num(feeInfo.fee_percentage).toFixed(2)}%</span>
        <span className={s.label}>Current Fee Rate</span>
        <span className={s.bps}>{num(feeInfo.fee_bps)} bps</span>
      </div>
      <div className={s.row}>
        <span className={s.label}>Your Holdings:</span>
        <span>{holdings.format(num(feeInfo.user_tokens))} Vexarin</span>
      </div>
      <div className={s.row}>
        <span className={s.label}>% of Supply:</span>
        <span>{num(feeInfo.holding_percentage).toFixed(4)}%</span>
      </div>
      <p className={s.explanation}>
        Your trading fee is dynamically calculated based on your Vexarin token holdings. Hold more tokens to reduce your
        fees (minimum 0.50%, maximum 1.00%).
      </p>
    </div>
  );
}
