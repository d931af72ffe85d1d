// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MAX_STEP, MIN_STEP, nextStep, STEP_BUDGET_MS } from "./TradesTable";
import {
  currentPriceOf,
  durationText,
  formatSol,
  macdColor,
  pageItems,
  percentText,
  priceText,
  repricedTrade,
  scoreColor,
  scoreText,
  showingText,
  shownPnl,
  stepProgress,
  stepsOf,
  type TradeRecord,
} from "./tradeValues";

const NOW = 1_700_000_000_000;

describe("formatSol", () => {
  it.each([
    [0.0004, undefined, "0.000400000"],
    [-0.0004, undefined, "-0.000400000"],
    [0.5, undefined, "0.500000"],
    [-0.5, undefined, "-0.500000"],
    [0.001, undefined, "0.001000"],
    [2, undefined, "2.0000"],
    [1, undefined, "1.0000"],
    [0, undefined, "0.000000000"],
    [undefined, undefined, "0.0000"],
    [null, undefined, "0.0000"],
    [Number.NaN, undefined, "0.0000"],
    ["abc", undefined, "0.0000"],
    ["0.25", undefined, "0.250000"],
    [1.23456, 2, "1.23"],
    [0.0004, 2, "0.00"],
  ])("%s (decimals %s) reads %s", (value, decimals, text) => {
    expect(formatSol(value, decimals)).toBe(text);
  });
});

describe("durations", () => {
  it.each([
    ["opened 90 s ago", NOW - 90_000, null, "1m 30s"],
    ["opened 26 hours ago", NOW - 26 * 3_600_000, null, "1d 2h"],
    ["opened 3 h 5 m ago", NOW - (3 * 3600 + 5 * 60 + 59) * 1000, null, "3h 5m"],
    ["opened 9.9 s ago", NOW - 9_900, null, "9s"],
    ["with an open date in seconds", (NOW - 90_000) / 1000, null, "1m 30s"],
    ["closed after 4 m 10 s", NOW - 3_600_000, NOW - 3_600_000 + 250_000, "4m 10s"],
    ["with a close date in seconds", (NOW - 3_600_000) / 1000, (NOW - 3_600_000 + 250_000) / 1000, "4m 10s"],
    ["opened in the future", NOW + 60_000, null, "0s"],
    ["closed before it opened", NOW, NOW - 60_000, "0s"],
    ["without an open date", null, null, "-"],
    ["with a zero open date", 0, null, "-"],
  ])("%s reads %s", (_what, open, close, text) => {
    expect(durationText(open, close, NOW)).toBe(text);
  });
});

describe("price and change texts", () => {
  it.each([
    [{ currentPrice: 0.000002, sellPrice: 0.000003, buyPrice: 0.000001 }, "0.0₅2 SOL"],
    [{ currentPrice: 0, sellPrice: 0.000003, buyPrice: 0.000001 }, "0.0₅3 SOL"],
    [{ currentPrice: null, sellPrice: 0, buyPrice: 0.000001 }, "0.0₅1 SOL"],
    [{ currentPrice: 0, sellPrice: null, buyPrice: 0 }, "N/A"],
  ])("the current price of %j reads %s", (trade, text) => {
    expect(priceText(currentPriceOf(trade))).toBe(text);
  });

  it.each([
    [12.345, "+12.35%"],
    [-3.1, "-3.10%"],
    [0, "0.00%"],
    [undefined, "0.00%"],
  ])("a change of %s reads %s", (value, text) => {
    expect(percentText(value)).toBe(text);
  });
});

describe("live re-pricing", () => {
  const trade: TradeRecord = { id: "t", mint: "M", buyPrice: 0.000001, amountSOL: 0.5, maxChangePct: 80 };

  it("sets the change, the P&L and keeps the larger max change, in both spellings", () => {
    const next = repricedTrade(trade, 0.0000015)!;
    expect(next.changePct).toBeCloseTo(50);
    expect(next.change_pct).toBe(next.changePct);
    expect(next.pnl).toBeCloseTo(0.25);
    expect([next.maxChangePct, next.max_change_pct]).toEqual([80, 80]);
    expect([next.currentPrice, next.current_price]).toEqual([0.0000015, 0.0000015]);
    const higher = repricedTrade(next, 0.000002)!;
    expect(higher.maxChangePct).toBeCloseTo(100);
  });

  it("reads the snake_case spellings when the camelCase ones are missing", () => {
    const next = repricedTrade({ id: "t", buy_price: 2, amount_sol: 1, max_change_pct: 5 }, 3)!;
    expect([next.changePct, next.pnl, next.maxChangePct]).toEqual([50, 0.5, 50]);
  });

  it.each([
    ["a buy price of 0", { ...trade, buyPrice: 0 }, 0.000002],
    ["no buy price", { id: "t", amountSOL: 1 }, 0.000002],
    ["no live price", trade, undefined],
  ])("leaves a trade with %s as it is", (_what, record, price) => {
    expect(repricedTrade(record, price)).toBeNull();
  });

  it.each([
    ["an untouched trade holding what its amount less the buy fees bought", { ...trade, total_fees_sol: 0.0005, original_token_amount: 499_500, remaining_token_amount: 499_500 }, 499_500 * 0.0000015 - 0.5 - 0.0005],
    [
      "a partly sold trade: the sold part counted once, at what the step brought",
      {
        ...trade,
        total_fees_sol: 0.0006,
        original_token_amount: 500_000,
        remaining_token_amount: 400_000,
        total_sold_sol: 0.2,
        steps: [{ status: "executed", sell_price: 0.000002, sell_amount_sol: 0.2 }],
      },
      400_000 * 0.0000015 + 0.2 - 0.5 - 0.0006,
    ],
  ])("values %s: held tokens × price + the steps' SOL − amount − fees", (_what, record, pnl) => {
    expect(repricedTrade(record, 0.0000015)!.pnl).toBeCloseTo(pnl, 12);
  });

  it("changes nothing for the same price twice", () => {
    const once = repricedTrade(trade, 0.0000015)!;
    expect(repricedTrade(once, 0.0000015)).toBeNull();
  });
});

describe("shown P&L", () => {
  it.each([
    ["the net P&L of a closed trade, after every fee", { status: "closed", final_pnl: 0.3, net_pnl: 0.2, pnl: 0.1 }, 0.2],
    ["the net P&L when the final is null", { status: "closed", final_pnl: null, net_pnl: 0.2, pnl: 0.1 }, 0.2],
    ["the final P&L when the net is null", { status: "closed", final_pnl: 0.3, net_pnl: null, pnl: 0.1 }, 0.3],
    ["the plain P&L when neither is there", { status: "closed", pnl: 0.1 }, 0.1],
    ["the P&L of an open trade", { status: "open", final_pnl: 0.3, pnl: 0.1 }, 0.1],
  ])("is %s", (_what, trade, pnl) => {
    expect(shownPnl(trade, trade)).toBe(pnl);
  });

  it("takes the closing from the handed record and the figures from the row's copy", () => {
    expect(shownPnl({ status: "closed" }, { status: "closed", final_pnl: 0.7 })).toBe(0.7);
    expect(shownPnl({ status: "open", pnl: 0.1 }, { status: "closed", final_pnl: 0.7 })).toBe(0.1);
    expect(shownPnl({ status: "open", pnl: 0.1 }, { status: "open", pnl: 0.4 })).toBe(0.4);
  });
});

describe("take-profit steps", () => {
  const step = (status: string, step_pnl?: number) => ({ status, step_pnl, profit_pct_target: 10, sell_percentage: 25 });

  it("counts executed steps and sums their P&L", () => {
    const summary = stepsOf({
      take_profit_mode: "partial_steps",
      steps: [step("executed", 0.01), step("executed", 0.02), step("pending", 5), step("cancelled", 7)],
    });
    expect(summary).toMatchObject({ executed: 2, total: 4 });
    expect(summary!.realized).toBeCloseTo(0.03);
  });

  it.each([
    ["sells all at once", { take_profit_mode: "sell_all", steps: [step("pending")] }],
    ["has no step", { take_profit_mode: "partial_steps", steps: [] }],
    ["has no step list", { take_profit_mode: "partial_steps", steps: null }],
  ])("shows no steps for a trade that %s", (_what, trade) => {
    expect(stepsOf(trade)).toBeNull();
  });

  it.each([
    [5, 10, 50],
    [20, 10, 100],
    [-5, 10, 0],
    [0, 0, 100],
  ])("a change of %s%% towards a target of %s%% fills %s%% of the bar", (change, target, width) => {
    expect(stepProgress(change, target)).toBe(width);
  });
});

describe("score and MACD", () => {
  it.each([
    [0, "0", "#ef4444"],
    [49.94, "49.9", "#ef4444"],
    [50, "50.0", "#f59e0b"],
    [70, "70.0", "#10b981"],
  ])("a score of %s reads %s in %s", (score, text, color) => {
    expect([scoreText(score), scoreColor(score)]).toEqual([text, color]);
  });

  it.each([
    ["bullish", "#10b981"],
    ["STRONG_BULLISH", "#10b981"],
    ["Bearish", "#ef4444"],
    ["strong_bearish", "#ef4444"],
    ["Neutral", "#6b7280"],
    ["whatever", "#6b7280"],
  ])("the signal %s is drawn in %s", (signal, color) => {
    expect(macdColor(signal)).toBe(color);
  });
});

describe("pagination window", () => {
  const labels = (page: number, pages: number) =>
    pageItems(page, pages).map((item) => (typeof item === "number" ? String(item + 1) : "..."));

  it.each([
    [0, 3, "1 2 3"],
    [4, 5, "1 2 3 4 5"],
    [0, 10, "1 2 3 4 ... 10"],
    [1, 10, "1 2 3 4 ... 10"],
    [2, 10, "1 2 3 4 ... 10"],
    [3, 10, "1 ... 3 4 5 ... 10"],
    [4, 10, "1 ... 4 5 6 ... 10"],
    [6, 10, "1 ... 6 7 8 ... 10"],
    [7, 10, "1 ... 7 8 9 10"],
    [9, 10, "1 ... 7 8 9 10"],
    [2, 6, "1 2 3 4 ... 6"],
    [3, 6, "1 ... 3 4 5 6"],
    [0, 1, "1"],
    [0, 0, ""],
  ])("page %s of %s shows %s", (page, pages, shown) => {
    expect(labels(page, pages).join(" ")).toBe(shown);
  });

  it.each([
    [0, 120, "Showing 1-50 of 120 trades"],
    [1, 120, "Showing 51-100 of 120 trades"],
    [2, 120, "Showing 101-120 of 120 trades"],
    [0, 7, "Showing 1-7 of 7 trades"],
  ])("page %s of %s trades reads %s", (page, total, text) => {
    expect(showingText(page, total)).toBe(text);
  });
});

describe("row steps", () => {
  it.each([
    ["fits the budget", 20, STEP_BUDGET_MS, 20],
    ["shrinks a step that took twice the budget", 20, 2 * STEP_BUDGET_MS, 10],
    ["grows a quick step, at most twofold", 20, STEP_BUDGET_MS / 10, 40],
    ["never drops below the least step", 20, 100 * STEP_BUDGET_MS, MIN_STEP],
    ["never passes the largest step", 80, STEP_BUDGET_MS / 10, MAX_STEP],
    ["takes an unmeasured step as quick", 30, 0, 60],
  ])("%s", (_what, rows, took, next) => {
    expect(nextStep(rows, took)).toBe(next);
  });
});
