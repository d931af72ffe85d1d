import { X } from "lucide-react";
import type { FocusEvent, MouseEvent } from "react";
import { NumberField, Segments } from "./fields";
import {
  canAddStep,
  decimalOr,
  LIMITS,
  remainderText,
  sellTotal,
  withStepAdded,
  withStepChanged,
  withStepRemoved,
  EMPTY_STEP,
  type GlobalTradingConfig,
  type TakeProfitStep,
} from "./workingCopy";
import s from "./TradingConfigModal.module.css";

export type Update = (change: (copy: GlobalTradingConfig) => GlobalTradingConfig) => void;

// A step input that still reads "0" is replaced by what the user types next.
function selectZero(event: FocusEvent<HTMLInputElement> | MouseEvent<HTMLInputElement>) {
  if (event.currentTarget.value === "0") event.currentTarget.select();
}

// The exit plan: sell everything at one profit level, or sell in steps.
export function TakeProfitEditor({ config, update }: { config: GlobalTradingConfig; update: Update }) {
  const plan = config.take_profit;
  const steps = plan.steps ?? [];
  const setSteps = (next: TakeProfitStep[]) => update((c) => ({ ...c, take_profit: { ...c.take_profit, steps: next } }));
  const total = sellTotal(steps);
  const remainder = remainderText(steps);

  return (
    <>
      <div className={s.field}>
        <label>Exit Strategy</label>
        <Segments
          value={plan.mode}
          options={[
            { value: "sell_all", label: "Sell All" },
            { value: "partial_steps", label: "Partial Steps" },
          ]}
          onSelect={(mode) =>
            update((c) => ({
              ...c,
              take_profit: {
                ...c.take_profit,
                mode,
                steps:
                  mode === "partial_steps" && !c.take_profit.steps?.length ? [{ ...EMPTY_STEP }] : c.take_profit.steps,
              },
            }))
          }
        />
      </div>
      {plan.mode === "sell_all" && (
        <NumberField
          id="sell_all_at_pct"
          label="Sell All At (% profit)"
          value={plan.sell_all_at_pct}
          step={1}
          limits={LIMITS.sell_all_at_pct}
          hint="Profit percentage to sell entire position"
          onChange={(text) =>
            update((c) => ({ ...c, take_profit: { ...c.take_profit, sell_all_at_pct: decimalOr(text, 0) } }))
          }
        />
      )}
      {plan.mode === "partial_steps" && (
        <div className={`${s.steps} take-profit-steps`}>
          <div className={s.stepsHeader}>
            <label>Take Profit Steps</label>
            <button
              type="button"
              className={s.addStep}
              disabled={!canAddStep(steps)}
              onClick={() => setSteps(withStepAdded(steps))}
            >
              + Add Step
            </button>
          </div>
          {steps.map((step, index) => (
            <div className={`${s.stepRow} take-profit-step`} key={index} data-testid={`take-profit-step-${index}`}>
              <div className={s.stepField}>
                <label htmlFor={`step-${index}-profit`}>At +{step.profit_pct ?? 0}% profit</label>
                <input
                  id={`step-${index}-profit`}
                  type="number"
                  step={1}
                  min={LIMITS.step_profit_pct.min}
                  max={LIMITS.step_profit_pct.max}
                  value={step.profit_pct ?? 0}
                  onFocus={selectZero}
                  onClick={selectZero}
                  onChange={(event) =>
                    setSteps(withStepChanged(steps, index, { profit_pct: decimalOr(event.target.value, 0) }))
                  }
                />
              </div>
              <div className={s.stepField}>
                <label htmlFor={`step-${index}-sell`}>Sell {step.sell_percentage ?? 0}% of position</label>
                <input
                  id={`step-${index}-sell`}
                  type="number"
                  step={1}
                  min={LIMITS.step_sell_percentage.min}
                  max={LIMITS.step_sell_percentage.max}
                  value={step.sell_percentage ?? 0}
                  onFocus={selectZero}
                  onClick={selectZero}
                  onChange={(event) =>
                    setSteps(withStepChanged(steps, index, { sell_percentage: decimalOr(event.target.value, 0) }))
                  }
                />
              </div>
              {steps.length >= 2 && (
                <button
                  type="button"
                  className={s.removeStep}
                  aria-label={`Remove step ${index + 1}`}
                  onClick={() => setSteps(withStepRemoved(steps, index))}
                >
                  <X size={16} />
                </button>
              )}
            </div>
          ))}
          <div className={`${s.stepsTotal} steps-total`} data-testid="steps-total">
            Total sell percentage: {total}%
            {remainder.text && <span className={remainder.exceeds ? s.exceeds : undefined}>{remainder.text}</span>}
          </div>
        </div>
      )}
    </>
  );
}
