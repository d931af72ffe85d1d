// The dialog's working copy of the global trading configuration and the rules
// by which its fields take what the user types. The copy is sent whole on
// every save, so keys the form does not show (execution mode, fees, score
// exit, slippage, …) travel back exactly as they were loaded.
import type { GlobalTradingConfig, TakeProfitStep } from "../../generated/native";

export type { GlobalTradingConfig, TakeProfitStep };

export const EMPTY_STEP: TakeProfitStep = { profit_pct: 0, sell_percentage: 0 };

// What the form shows until the agent's configuration arrives.
export const DEFAULT_WORKING_COPY: GlobalTradingConfig = {
  buy_amount_sol: 0.1,
  max_trades_per_token: 3,
  max_concurrent_trades: 10,
  stop_loss_pct: 15,
  take_profit: { mode: "sell_all", sell_all_at_pct: 50, steps: [{ ...EMPTY_STEP }] },
  trading_mode: "simulation",
  execution_mode: "local",
  trading_enabled: true,
  trailing_stop_enabled: true,
  trailing_retrace_pct: 50,
  min_trailing_protection: 3,
  min_profit_for_trailing: 35,
  slippage_percentage: 20,
  timeframe_mode: "live",
  timeframe_seconds: 1,
  manual_trades_auto_sell_enabled: true,
} as GlobalTradingConfig;

// A copy of the loaded configuration to edit; an empty step list becomes one
// empty step so the steps editor always has a row to type into.
export function workingCopyOf(loaded: GlobalTradingConfig): GlobalTradingConfig {
  const takeProfit = loaded.take_profit ?? DEFAULT_WORKING_COPY.take_profit;
  const steps = takeProfit.steps?.length ? takeProfit.steps.map((step) => ({ ...step })) : [{ ...EMPTY_STEP }];
  return { ...loaded, take_profit: { ...takeProfit, steps } };
}

// ---- value rules: what an input's text becomes ---------------------------

/** A decimal, or `fallback` when the text is not a number. */
export function decimalOr(text: string, fallback: number): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : fallback;
}

/** An integer, or `fallback` when the text is not a number. */
export function integerOr(text: string, fallback: number): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? value : fallback;
}

export type Limits = { min: number; max?: number };

export function clamp(value: number, { min, max }: Limits): number {
  if (!Number.isFinite(value)) return min;
  if (value < min) return min;
  if (max !== undefined && value > max) return max;
  return value;
}

/** The candle length as typed: an integer kept inside 1..300 at every keystroke. */
export const TIMEFRAME_LIMITS: Limits = { min: 1, max: 300 };
export function timeframeSecondsOf(text: string): number {
  return clamp(integerOr(text, 1), TIMEFRAME_LIMITS);
}

/** The spread limit is shown as 10 when it is 0 or missing: the agent's default. */
export function shownSpread(value: number | null | undefined): number {
  return value ? value : 10;
}

// The limits the inputs show. The agent checks the saved record on its own;
// these keep a typed value the form would not offer from reaching it.
export const LIMITS = {
  buy_amount_sol: { min: 0.01 },
  max_spread_percentage: { min: 1, max: 50 },
  max_trades_per_token: { min: 1, max: 10 },
  max_concurrent_trades: { min: 1, max: 50 },
  stop_loss_pct: { min: 1, max: 50 },
  min_profit_for_trailing: { min: 1, max: 200 },
  trailing_retrace_pct: { min: 1, max: 100 },
  min_trailing_protection: { min: 0, max: 50 },
  sell_all_at_pct: { min: 1, max: 1000 },
  step_profit_pct: { min: 1, max: 1000 },
  step_sell_percentage: { min: 1, max: 100 },
} satisfies Record<string, Limits>;

const n = (value: number | null | undefined) => (typeof value === "number" ? value : Number.NaN);

/**
 * Why the copy cannot be saved, or null. A buy amount that is empty, 0 or
 * negative is no amount to trade: it is refused, never turned into another one.
 */
export function saveRefusal(copy: GlobalTradingConfig): string | null {
  const amount = n(copy.buy_amount_sol);
  if (!(Number.isFinite(amount) && amount > 0)) return "Buy Amount must be a number of SOL above 0";
  return null;
}

// The record a save sends: every number field the form shows is brought into
// the limits its input shows. Fields the form hides at that moment (the
// trailing values while the trailing stop is off, the steps of a sell-all plan
// or the sell-all level of a stepped plan) are sent as loaded: the placeholder
// step of a sell-all plan must not turn into a real 1 % step.
export function clampedForSave(copy: GlobalTradingConfig): GlobalTradingConfig {
  const next: GlobalTradingConfig = {
    ...copy,
    buy_amount_sol: clamp(n(copy.buy_amount_sol), LIMITS.buy_amount_sol),
    max_spread_percentage: clamp(shownSpread(copy.max_spread_percentage), LIMITS.max_spread_percentage),
    max_trades_per_token: Math.round(clamp(n(copy.max_trades_per_token), LIMITS.max_trades_per_token)),
    max_concurrent_trades: Math.round(clamp(n(copy.max_concurrent_trades), LIMITS.max_concurrent_trades)),
    stop_loss_pct: clamp(n(copy.stop_loss_pct), LIMITS.stop_loss_pct),
  };
  if (copy.timeframe_mode === "timeframe") {
    next.timeframe_seconds = Math.round(clamp(n(copy.timeframe_seconds), TIMEFRAME_LIMITS));
  }
  if (copy.trailing_stop_enabled) {
    next.min_profit_for_trailing = clamp(n(copy.min_profit_for_trailing), LIMITS.min_profit_for_trailing);
    next.trailing_retrace_pct = clamp(n(copy.trailing_retrace_pct), LIMITS.trailing_retrace_pct);
    next.min_trailing_protection = clamp(n(copy.min_trailing_protection), LIMITS.min_trailing_protection);
  }
  const plan = copy.take_profit;
  if (plan?.mode === "partial_steps") {
    next.take_profit = {
      ...plan,
      steps: plan.steps.map((step) => ({
        profit_pct: clamp(n(step.profit_pct), LIMITS.step_profit_pct),
        sell_percentage: clamp(n(step.sell_percentage), LIMITS.step_sell_percentage),
      })),
    };
  } else if (plan) {
    next.take_profit = { ...plan, sell_all_at_pct: clamp(n(plan.sell_all_at_pct), LIMITS.sell_all_at_pct) };
  }
  return next;
}

// ---- the take-profit steps -------------------------------------------------

// Sums of typed decimals (33.3 + 33.3 + …) are shown without binary noise.
function tidy(value: number): number {
  return Number(value.toFixed(6));
}

export function sellTotal(steps: readonly TakeProfitStep[]): number {
  return tidy(steps.reduce((sum, step) => sum + (step.sell_percentage ?? 0), 0));
}

/** Another step may be added only while the steps sell less than the whole position. */
export function canAddStep(steps: readonly TakeProfitStep[]): boolean {
  return sellTotal(steps) < 100;
}

export function withStepAdded(steps: readonly TakeProfitStep[]): TakeProfitStep[] {
  return [...steps, { ...EMPTY_STEP }];
}

/** Removing the last remaining step leaves one empty step. */
export function withStepRemoved(steps: readonly TakeProfitStep[], index: number): TakeProfitStep[] {
  const rest = steps.filter((_, i) => i !== index);
  return rest.length ? rest : [{ ...EMPTY_STEP }];
}

export function withStepChanged(
  steps: readonly TakeProfitStep[],
  index: number,
  change: Partial<TakeProfitStep>,
): TakeProfitStep[] {
  return steps.map((step, i) => (i === index ? { ...step, ...change } : step));
}

/** The suffix after "Total sell percentage: {sum}%". */
export function remainderText(steps: readonly TakeProfitStep[]): { text: string; exceeds: boolean } {
  const total = sellTotal(steps);
  if (total > 100) return { text: " - Exceeds 100%!", exceeds: true };
  if (total < 100) return { text: ` - ${tidy(100 - total)}% will remain`, exceeds: false };
  return { text: "", exceeds: false };
}
