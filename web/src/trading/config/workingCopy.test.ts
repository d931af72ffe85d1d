// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  canAddStep,
  clampedForSave,
  decimalOr,
  DEFAULT_WORKING_COPY,
  integerOr,
  remainderText,
  sellTotal,
  timeframeSecondsOf,
  withStepAdded,
  withStepRemoved,
  workingCopyOf,
  type GlobalTradingConfig,
} from "./workingCopy";

const LOADED: GlobalTradingConfig = {
  ...DEFAULT_WORKING_COPY,
  execution_mode: "jito",
  max_age_minutes: 500,
  max_total_sol_at_risk: 5,
  score_exit_threshold: 25,
  score_exit_enabled: false,
  priority_fee_sol: 0.00005,
  network_fee_sol: 0.000005,
  slippage_percentage: 7,
  max_spread_percentage: 12,
  buy_once_only: false,
};

describe("value rules of the inputs", () => {
  it.each([
    ["decimal", decimalOr, "0.25", 0, 0.25],
    ["decimal of an empty field", decimalOr, "", 0, 0],
    ["decimal of an empty spread field", decimalOr, "", 10, 10],
    ["integer cuts the fraction", integerOr, "3.9", 1, 3],
    ["integer of an empty field", integerOr, "", 1, 1],
  ])("%s: %j gives %s", (_what, rule, text, fallback, expected) => {
    expect(rule(text, fallback)).toBe(expected);
  });

  it.each([
    ["500", 300],
    ["", 1],
    ["0", 1],
    ["-4", 1],
    ["15", 15],
    ["7.8", 7],
  ])("the candle length typed as %j becomes %s", (text, expected) => {
    expect(timeframeSecondsOf(text)).toBe(expected);
  });
});

describe("the working copy of a loaded configuration", () => {
  it("gets one empty step for an empty step list and does not share the loaded steps", () => {
    const empty = workingCopyOf({ ...LOADED, take_profit: { mode: "partial_steps", sell_all_at_pct: 50, steps: [] } });
    expect(empty.take_profit.steps).toEqual([{ profit_pct: 0, sell_percentage: 0 }]);
    const steps = [{ profit_pct: 10, sell_percentage: 50 }];
    const copy = workingCopyOf({ ...LOADED, take_profit: { mode: "partial_steps", sell_all_at_pct: 50, steps } });
    copy.take_profit.steps[0].sell_percentage = 99;
    expect(steps[0].sell_percentage).toBe(50);
  });
});

describe("clamping before a save", () => {
  const base: GlobalTradingConfig = { ...LOADED, timeframe_mode: "timeframe", timeframe_seconds: 5 };

  it.each<[string, Partial<GlobalTradingConfig>, Partial<GlobalTradingConfig>]>([
    ["a buy amount under the minimum", { buy_amount_sol: 0 }, { buy_amount_sol: 0.01 }],
    ["a large buy amount (no maximum)", { buy_amount_sol: 250 }, { buy_amount_sol: 250 }],
    ["a spread above 50", { max_spread_percentage: 80 }, { max_spread_percentage: 50 }],
    ["a spread of 0, shown as 10", { max_spread_percentage: 0 }, { max_spread_percentage: 10 }],
    ["a missing spread, shown as 10", { max_spread_percentage: null }, { max_spread_percentage: 10 }],
    ["trades per token above 10", { max_trades_per_token: 25 }, { max_trades_per_token: 10 }],
    ["concurrent trades of 0", { max_concurrent_trades: 0 }, { max_concurrent_trades: 1 }],
    ["a cleared stop loss (0)", { stop_loss_pct: 0 }, { stop_loss_pct: 1 }],
    ["a stop loss above 50", { stop_loss_pct: 75 }, { stop_loss_pct: 50 }],
    ["a stop loss of null", { stop_loss_pct: null }, { stop_loss_pct: 1 }],
    ["an activation above 200", { min_profit_for_trailing: 500 }, { min_profit_for_trailing: 200 }],
    ["a retrace of 0", { trailing_retrace_pct: 0 }, { trailing_retrace_pct: 1 }],
    ["a protection of 0 (allowed)", { min_trailing_protection: 0 }, { min_trailing_protection: 0 }],
    ["a protection above 50", { min_trailing_protection: 60 }, { min_trailing_protection: 50 }],
    ["a candle length above 300", { timeframe_seconds: 900 }, { timeframe_seconds: 300 }],
    [
      "hidden trailing values (trailing off)",
      { trailing_stop_enabled: false, trailing_retrace_pct: 0, min_profit_for_trailing: 900 },
      { trailing_retrace_pct: 0, min_profit_for_trailing: 900 },
    ],
    ["a hidden candle length (live mode)", { timeframe_mode: "live", timeframe_seconds: 0 }, { timeframe_seconds: 0 }],
  ])("%s", (_what, change, expected) => {
    const saved = clampedForSave({ ...base, ...change });
    expect(saved).toMatchObject(expected);
  });

  it("keeps every key the form does not show", () => {
    const saved = clampedForSave(base);
    for (const key of [
      "execution_mode",
      "max_age_minutes",
      "max_total_sol_at_risk",
      "score_exit_threshold",
      "score_exit_enabled",
      "priority_fee_sol",
      "network_fee_sol",
      "slippage_percentage",
    ] as const) {
      expect(saved[key]).toBe(base[key]);
    }
  });

  it("clamps the steps of a stepped plan but leaves its sell-all level alone", () => {
    const saved = clampedForSave({
      ...base,
      take_profit: {
        mode: "partial_steps",
        sell_all_at_pct: 0,
        steps: [
          { profit_pct: 0, sell_percentage: 0 },
          { profit_pct: 5000, sell_percentage: 150 },
        ],
      },
    });
    expect(saved.take_profit).toEqual({
      mode: "partial_steps",
      sell_all_at_pct: 0,
      steps: [
        { profit_pct: 1, sell_percentage: 1 },
        { profit_pct: 1000, sell_percentage: 100 },
      ],
    });
  });

  it("clamps the sell-all level of a sell-all plan and keeps its placeholder step empty", () => {
    const saved = clampedForSave({
      ...base,
      take_profit: { mode: "sell_all", sell_all_at_pct: 2000, steps: [{ profit_pct: 0, sell_percentage: 0 }] },
    });
    expect(saved.take_profit).toEqual({
      mode: "sell_all",
      sell_all_at_pct: 1000,
      steps: [{ profit_pct: 0, sell_percentage: 0 }],
    });
  });
});

describe("take-profit steps", () => {
  const step = (sell: number) => ({ profit_pct: 10, sell_percentage: sell });

  it.each([
    [[step(40)], 40, " - 60% will remain", false, true],
    [[step(30), step(30), step(40)], 100, "", false, false],
    [[step(70), step(50)], 120, " - Exceeds 100%!", true, false],
    [[step(33.3), step(33.3), step(33.3)], 99.9, " - 0.1% will remain", false, true],
  ])("%j sums to %s with %j", (steps, total, text, exceeds, canAdd) => {
    expect(sellTotal(steps)).toBe(total);
    expect(remainderText(steps)).toEqual({ text, exceeds });
    expect(canAddStep(steps)).toBe(canAdd);
  });

  it("adds an empty step and leaves one empty step when the last one is removed", () => {
    expect(withStepAdded([step(20)])).toEqual([step(20), { profit_pct: 0, sell_percentage: 0 }]);
    expect(withStepRemoved([step(20), step(30)], 0)).toEqual([step(30)]);
    expect(withStepRemoved([step(20)], 0)).toEqual([{ profit_pct: 0, sell_percentage: 0 }]);
  });
});
