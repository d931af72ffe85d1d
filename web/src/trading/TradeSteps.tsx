import { Check, CircleX, Clock, Target } from "lucide-react";
import { formatSol, isNumber, plusSign, priceText, realizedText, stepProgress, toMillis, type StepsSummary, type TradeStep } from "./tradeValues";
import s from "./TradesTable.module.css";

type StepsRowProps = {
  mode: string;
  summary: StepsSummary;
  changePct: number;
  onClosedTab: boolean;
  closed: boolean;
  pnl: number;
  colSpan: number;
};

function StatusIcon({ status }: { status: TradeStep["status"] }) {
  if (status === "executed") return <Check size={14} color="#10b981" />;
  if (status === "pending") return <Clock size={14} color="#f59e0b" />;
  if (status === "cancelled") return <CircleX size={14} color="#6b7280" />;
  return <Clock size={14} color="#6b7280" />;
}

function fixed(value: unknown, decimals: number): string {
  return (isNumber(value) ? value : 0).toFixed(decimals);
}

function StepCard({ step, index, last, changePct }: { step: TradeStep; index: number; last: boolean; changePct: number }) {
  const target = isNumber(step.profit_pct_target) ? step.profit_pct_target : 0;
  const reached = changePct >= target;
  const executed = step.status === "executed";
  const executedAt = toMillis(step.executed_at);
  let statusText = `Target: +${target.toFixed(1)}%`;
  if (executed) statusText = `Executed at ${priceText(step.sell_price)}`;
  else if (reached) statusText = "Ready to execute";
  return (
    <div className={`${s.stepCard} ${executed ? s.stepExecuted : ""}`} data-testid="trade-step">
      <div className={s.stepHead}>
        <StatusIcon status={step.status} />
        <span className={s.stepNumber}>#{index + 1}</span>
        {last && <span className={s.finalBadge}>FINAL</span>}
      </div>
      <div className={s.progress}>
        <div
          className={s.progressFill}
          style={{ width: `${stepProgress(changePct, target)}%`, background: reached ? "#10b981" : "#3b82f6" }}
        />
      </div>
      <div className={s.stepLine}>
        <span className={s.stepLabel}>Target:</span> <span>+{target.toFixed(1)}%</span>
      </div>
      <div className={s.stepLine}>
        <span className={s.stepLabel}>Sell:</span>{" "}
        <span>{last ? "100.0% (ALL)" : `${fixed(step.sell_percentage, 1)}%`}</span>
      </div>
      {executed && isNumber(step.sell_price) && (
        <div className={s.stepExecution}>
          <div className={s.stepLine}>
            <span className={s.stepLabel}>Executed:</span> <span>{priceText(step.sell_price)}</span>
          </div>
          {isNumber(step.step_pnl) && (
            <div className={`${s.stepLine} ${step.step_pnl >= 0 ? s.pos : s.neg}`}>
              {plusSign(step.step_pnl)}
              {formatSol(step.step_pnl)} SOL
            </div>
          )}
          {isNumber(step.step_pnl_pct) && (
            <div className={s.stepLine}>
              ({plusSign(step.step_pnl_pct)}
              {step.step_pnl_pct.toFixed(2)}%)
            </div>
          )}
          {isNumber(step.sell_token_amount) && (
            <div className={s.stepLine}>{step.sell_token_amount.toFixed(6)} tokens sold</div>
          )}
          {executedAt !== null && <div className={s.stepLine}>{new Date(executedAt).toLocaleTimeString()}</div>}
        </div>
      )}
      <div className={s.stepStatus}>{statusText}</div>
    </div>
  );
}

// The second row of an expanded trade, across all columns: its take-profit steps, one card each.
export function TradeStepsRow({ mode, summary, changePct, onClosedTab, closed, pnl, colSpan }: StepsRowProps) {
  const { steps, executed, total, realized } = summary;
  return (
    <div role="row" className={s.stepsRow} data-testid="trade-steps-row">
      <div role="cell" aria-colspan={colSpan} className={s.stepsCell}>
        <div className={s.stepsHeader}>
          <Target size={16} />
          <span>Take Profit Steps ({mode})</span>
        </div>
        {onClosedTab && executed > 0 && (
          <div className={s.stepsSummary}>
            <span className={s.stepLabel}>Total Executed:</span> <span>{`${executed}/${total} steps`}</span>
            {" • "}
            <span className={s.stepLabel}>Total Realized:</span>{" "}
            <span className={realized >= 0 ? s.pos : s.neg}>{`${realizedText(realized)} SOL`}</span>
            {closed && pnl !== realized && (
              <>
                {" • "}
                <span className={s.stepLabel}>Final P&L:</span>{" "}
                <span className={pnl >= 0 ? s.pos : s.neg}>{`${plusSign(pnl)}${formatSol(pnl)} SOL`}</span>
              </>
            )}
          </div>
        )}
        <div className={s.stepCards}>
          {steps.map((step, index) => (
            <StepCard key={step.id ?? index} step={step} index={index} last={index === steps.length - 1} changePct={changePct} />
          ))}
        </div>
      </div>
    </div>
  );
}
