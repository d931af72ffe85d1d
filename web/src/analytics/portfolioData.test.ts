// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  buildChartData,
  closedTradesOf,
  cutName,
  durationOf,
  durationText,
  exitReasonOf,
  LOSS_COLOUR,
  NEUTRAL_COLOUR,
  PROFIT_COLOUR,
  safeImageUrl,
  sameChartData,
  segmentsOf,
  stepPoints,
  THIRTY_DAYS_MS,
  toMilliseconds,
  tokenOf,
  type ClosedTrade,
} from "./portfolioData";

const NOW = 1_765_000_000_000;

describe("chart data", () => {
  it.each([
    ["an empty history", []],
    ["no history", undefined],
    ["a history that is not a list", { points: 3 }],
  ])("with %s draws the fallback line from 30 days ago to now", (_, evolution) => {
    const data = buildChartData(evolution, { initial_balance_sol: 5, current_balance_sol: 6, total_realized_pnl: 1 }, NOW);
    expect(data.points).toEqual([
      { timestamp: NOW - THIRTY_DAYS_MS, value: 5, trade_pnl: 0, cumulative_pnl: 0 },
      { timestamp: NOW, value: 6, trade_pnl: 1, cumulative_pnl: 1 },
    ]);
    expect(data).toMatchObject({ starting_value: 5, current_value: 6, peak_value: 6, total_return_pct: 20, closed_only: false });
  });

  it("the fallback line takes 10 SOL for an absent initial balance and the initial balance for an absent current one", () => {
    const data = buildChartData([], {}, NOW);
    expect(data.points.map((p) => [p.value, p.trade_pnl])).toEqual([
      [10, 0],
      [10, 0],
    ]);
    expect(data).toMatchObject({ starting_value: 10, current_value: 10, peak_value: 10, total_return_pct: 0 });
  });

  it("reads the figures from the points: start 1 when the first value is 0, peak the largest", () => {
    const data = buildChartData(
      [
        { timestamp: 1, portfolio_value: 0 },
        { timestamp: 2, portfolio_value: 3 },
        { timestamp: 3, portfolio_value: 2 },
      ],
      {},
      NOW,
    );
    // The history is the balance after each closed trade: the open ones are not in it.
    expect(data).toMatchObject({ starting_value: 1, current_value: 2, peak_value: 3, total_return_pct: 100, closed_only: true });
  });

  it("takes times above 10^12 as milliseconds and others as seconds", () => {
    expect(toMilliseconds(1_700_000_000)).toBe(toMilliseconds(1_700_000_000_000));
    const data = buildChartData([{ timestamp: 1_700_000_000, portfolio_value: 1 }, { timestamp: 1_700_000_000_000, portfolio_value: 1 }], {}, NOW);
    expect(data.points[0].timestamp).toBe(data.points[1].timestamp);
  });
});

describe("unchanged updates", () => {
  const history = [
    { timestamp: 1, portfolio_value: 10, trade_id: "initial" },
    { timestamp: 2, portfolio_value: 10.5, trade_id: "a", token_name: "A" },
  ];
  const data = buildChartData(history, {}, NOW);

  it.each([
    ["the same points", history, true],
    ["one more point", [...history, { timestamp: 3, portfolio_value: 10.4 }], false],
    ["a changed value", [history[0], { ...history[1], portfolio_value: 10.6 }], false],
    ["a renamed token", [history[0], { ...history[1], token_name: "B" }], false],
  ])("%s: redrawn unless the same", (_, next, same) => {
    expect(sameChartData(data, buildChartData(next, {}, NOW))).toBe(same);
  });

  it("the first data is always drawn", () => {
    expect(sameChartData(null, data)).toBe(false);
  });
});

describe("steps and segments", () => {
  const points = (values: number[]) => buildChartData(values.map((v, i) => ({ timestamp: i + 1, portfolio_value: v })), {}, NOW).points;

  it.each([
    [0.001, "Neutral", NEUTRAL_COLOUR],
    [0.0011, "Profit", PROFIT_COLOUR],
    [-0.001, "Neutral", NEUTRAL_COLOUR],
    [-0.0011, "Loss", LOSS_COLOUR],
    [0, "Neutral", NEUTRAL_COLOUR],
  ])("a step of %s SOL is %s", (step, kind, colour) => {
    const steps = stepPoints(points([10, 10 + step]));
    expect(steps[1].colour).toBe(colour);
    expect(segmentsOf(steps)).toEqual([expect.objectContaining({ name: `${kind} Segment 0`, colour })]);
  });

  it("the first point has no change; a change is counted against the previous value", () => {
    const steps = stepPoints(points([0, 2, 3]));
    expect(steps.map((p) => [p.change, p.changePct])).toEqual([
      [0, 0],
      [2, 0],
      [1, 50],
    ]);
    expect(segmentsOf(steps).map((s) => s.name)).toEqual(["Profit Segment 0", "Profit Segment 1"]);
  });

  it("a single point makes no segment", () => {
    expect(segmentsOf(stepPoints(points([4])))).toEqual([]);
  });
});

describe("closed trades", () => {
  it.each([
    ["a list", [{ id: "a" }], 1],
    ["an object with trades", { trades: [{ id: "a" }, { id: "b" }] }, 2],
    ["an object without trades", { total: 3 }, 0],
    ["nothing", null, 0],
  ])("an answer that is %s", (_, answer, count) => {
    expect(closedTradesOf(answer)).toHaveLength(count);
  });
});

describe("exit reason", () => {
  const cases: [string, ClosedTrade | undefined, string, string][] = [
    ["no trade", undefined, "Manual Close", "🔴"],
    ["a stop loss", { close_reason: "Stop Loss triggered" }, "Stop Loss triggered", "🛑"],
    ["stop_loss", { close_reason: "stop_loss" }, "stop_loss", "🛑"],
    ["stop loss before trailing", { close_reason: "trailing stop loss" }, "trailing stop loss", "🛑"],
    ["a take profit", { close_reason: "take_profit level 2" }, "take_profit level 2", "🎯"],
    ["a trailing stop", { close_reason: "Trailing exit" }, "Trailing exit", "📈"],
    ["a strategy", { close_reason: "Strategy signal" }, "Strategy signal", " "],
    ["a manual sale", { close_reason: "manual sell" }, "manual sell", "👤"],
    ["anything else", { close_reason: "timeout" }, "timeout", "🤖"],
    ["partial steps", { take_profit_mode: "partial_steps" }, "Take Profit Steps", "🎯"],
    ["an automatic win", { auto: true, pnl: 0.2 }, "Take Profit Hit", "🎯"],
    ["an automatic loss", { auto: true, pnl: 0 }, "Stop Loss Hit", "🛑"],
    ["a strategy's trade", { auto: true, pnl: 1, strategy: "momentum" }, "Strategy Exit (momentum)", "🔄"],
    ["a plain trade", { pnl: 1 }, "Manual Close", "🔴"],
  ];
  it.each(cases)("for %s", (_, trade, reason, emoji) => {
    expect(exitReasonOf(trade)).toEqual({ reason, emoji });
  });
});

describe("duration", () => {
  it.each([
    [59_000, "59s"],
    [61 * 60_000, "1h 1m"],
    [60 * 60_000, "1h 0m"],
    [5 * 60_000 + 30_000, "5m"],
  ])("%s ms reads %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it("needs both times, each in seconds or milliseconds", () => {
    expect(durationOf({ openDate: 1_700_000_000, closeDate: 1_700_000_090_000 })).toBe("1m");
    expect(durationOf({ open_date: 1_700_000_000_000, close_date: 1_700_000_030 })).toBe("30s");
    expect(durationOf({ openDate: 1_700_000_000 })).toBeUndefined();
    expect(durationOf(undefined)).toBeUndefined();
  });
});

describe("token texts", () => {
  it("cuts a name longer than 25 characters", () => {
    expect(cutName("A".repeat(30))).toBe(`${"A".repeat(25)}...`);
    expect(cutName("A".repeat(25))).toBe("A".repeat(25));
  });

  it("takes the point's fields first, then the trade's, then the defaults", () => {
    const point = { timestamp: 0, value: 1, trade_pnl: 0, cumulative_pnl: 0 };
    expect(tokenOf(point, undefined)).toEqual({ symbol: "Unknown", name: "Unknown Token", image: undefined, mint: undefined });
    expect(tokenOf({ ...point, token_symbol: "PT" }, { symbol: "TS", name: "Trade", token_image_url: "https://img/x.png", mint: "M" })).toEqual({
      symbol: "PT",
      name: "Trade",
      image: "https://img/x.png",
      mint: "M",
    });
  });

  it.each([
    ["https://cdn.example/a.png", true],
    ["data:image/png;base64,AAAA", true],
    ["http://cdn.example/a.png", false],
    ["javascript:alert(1)", false],
    ["data:text/html,<b>", false],
  ])("loads the image %s: %s", (url, allowed) => {
    expect(safeImageUrl(url)).toBe(allowed ? url : undefined);
  });
});
