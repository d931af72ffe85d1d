// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { KLineData } from "klinecharts";
import { autoFitFactor, chartSettingsOf, macdParameters, tickerOf, timeframeEntries } from "./chartSettings";
import { liveTradeMarkers } from "./liveMarkers";

describe("starting mode and timeframe", () => {
  it.each([
    [{ timeframe_mode: "live", timeframe_seconds: 15 }, { mode: "live", timeframe: "1s" }],
    [{ timeframe_mode: "timeframe", timeframe_seconds: 15 }, { mode: "ohlcv", timeframe: "15s" }],
    [{ timeframe_mode: "timeframe", timeframe_seconds: 0 }, { mode: "ohlcv", timeframe: "1s" }],
    [{ timeframe_mode: "timeframe" }, { mode: "ohlcv", timeframe: "1s" }],
    [null, { mode: "ohlcv", timeframe: "1s" }],
  ])("%j starts as %j", (settings, expected) => {
    expect(chartSettingsOf(settings)).toEqual(expected);
  });
});

describe("timeframe bar", () => {
  const shown = (settings: Parameters<typeof timeframeEntries>[0]) =>
    timeframeEntries(settings).map((e) => (e.custom ? `*${e.label}` : e.label));

  it.each([
    ["5 s on candles: a custom entry before 1m", { timeframe_mode: "timeframe", timeframe_seconds: 5 }, ["*5s", "1m", "5m", "15m", "30m", "1h", "4h", "12h", "1d"]],
    ["60 s on candles: the listed 1m, no custom entry", { timeframe_mode: "timeframe", timeframe_seconds: 60 }, ["1m", "5m", "15m", "30m", "1h", "4h", "12h", "1d"]],
    ["90 s on candles: between 1m and 5m", { timeframe_mode: "timeframe", timeframe_seconds: 90 }, ["1m", "*90s", "5m", "15m", "30m", "1h", "4h", "12h", "1d"]],
    ["two days on candles: at the end", { timeframe_mode: "timeframe", timeframe_seconds: 172800 }, ["1m", "5m", "15m", "30m", "1h", "4h", "12h", "1d", "*172800s"]],
    ["no length on candles: 1 s", { timeframe_mode: "timeframe" }, ["*1s", "1m", "5m", "15m", "30m", "1h", "4h", "12h", "1d"]],
    ["live trading: none", { timeframe_mode: "live", timeframe_seconds: 5 }, ["1m", "5m", "15m", "30m", "1h", "4h", "12h", "1d"]],
  ])("%s", (_what, settings, labels) => {
    expect(shown(settings)).toEqual(labels);
  });
});

describe("MACD parameters", () => {
  it.each([
    [{ fast_period: 0, slow_period: 40, signal_period: 7 }, [30, 40, 7]],
    [{ fast_period: 12, slow_period: 26, signal_period: 9 }, [12, 26, 9]],
    [{}, [30, 100, 50]],
    [null, [30, 100, 50]],
    [{ fast_period: "12", slow_period: -3, signal_period: Number.NaN }, [30, 100, 50]],
  ])("%j gives %j", (answer, expected) => {
    expect(macdParameters(answer)).toEqual(expected);
  });
});

describe("ticker and auto-fit", () => {
  it.each([
    [[{ symbol: "TRD" }, { symbol: "SHR" }, { symbol: "META" }], "\u2068TRD\u2069"],
    [[null, { symbol: "SHR" }, { symbol: "META" }], "\u2068SHR\u2069"],
    [[{ symbol: "" }, undefined, { symbol: "META" }], "\u2068META\u2069"],
    [[null, null, null], "So1anaMi"],
  ])("ticker of %j", (sources, ticker) => {
    expect(tickerOf("So1anaMint111", ...sources)).toBe(ticker);
  });

  it("falls back to TOKEN without a mint", () => {
    expect(tickerOf("")).toBe("TOKEN");
  });

  it.each([
    [500, 0.1],
    [1000, 0.1],
    [100, 0.5],
    [50, 1],
    [20, 1],
  ])("%i points zoom by %d", (points, factor) => {
    expect(autoFitFactor(points)).toBe(factor);
  });
});

describe("trade markers of the Live Charts chart", () => {
  const candle = (timestamp: number, close: number): KLineData => ({ timestamp, open: close, high: close, low: close, close, volume: 0 });
  const candles = [candle(1_700_000_000_000, 1), candle(1_700_000_060_000, 2)];
  const trade = (over: Record<string, unknown>) => ({
    id: "sim-1",
    mint: "M",
    status: "open",
    buyPrice: 1.5,
    sellPrice: null,
    openDate: 1_700_000_050_000,
    closeDate: null,
    ...over,
  });
  const marks = (trades: Record<string, unknown>[], list = candles) =>
    liveTradeMarkers(trades, list, 5).map((o) => [o.id, o.name, o.points?.[0]?.timestamp, o.points?.[0]?.value]);

  it.each([
    ["an open trade: its buy only, at the nearest candle's close", [trade({})], [["trade_sim-1_buy_0", "buyMarker", 1_700_000_060_000, 2]]],
    [
      "a closed trade: buy and sell",
      [trade({ status: "closed", sellPrice: 3, closeDate: 1_700_000_010 })],
      [
        ["trade_sim-1_buy_0", "buyMarker", 1_700_000_060_000, 2],
        ["trade_sim-1_sell_0", "sellMarker", 1_700_000_000_000, 1],
      ],
    ],
    ["a closed trade without a sell price: its buy only", [trade({ status: "closed", sellPrice: 0, closeDate: 1_700_000_010_000 })], [["trade_sim-1_buy_0", "buyMarker", 1_700_000_060_000, 2]]],
    ["a sell price while still open: its buy only", [trade({ status: "partial", sellPrice: 3, closeDate: 1_700_000_010_000 })], [["trade_sim-1_buy_0", "buyMarker", 1_700_000_060_000, 2]]],
    ["a buy price of 0: none", [trade({ buyPrice: 0 })], []],
    [
      "the trades after a skipped one keep their numbers",
      [trade({ id: "a", buyPrice: 0 }), trade({ id: "b" })],
      [["trade_b_buy_1", "buyMarker", 1_700_000_060_000, 2]],
    ],
  ])("%s", (_what, trades, expected) => {
    expect(marks(trades)).toEqual(expected);
  });

  it("keeps a trade's own time and price without candles, and a far candle still serves", () => {
    expect(marks([trade({})], [])).toEqual([["trade_sim-1_buy_0", "buyMarker", 1_700_000_050_000, 1.5]]);
    expect(marks([trade({ openDate: 1_700_009_000_000 })])).toEqual([["trade_sim-1_buy_0", "buyMarker", 1_700_000_060_000, 2]]);
  });

  it("gives the sell marker the trade's change in percent, never its SOL profit", () => {
    const closed = trade({
      status: "closed",
      sellPrice: 3,
      closeDate: 1_700_000_010_000,
      pnl: 0.0105,
      changePct: 9.8,
      final_change_pct: 10.5,
      close_reason: "Take Profit",
    });
    const sell = liveTradeMarkers([closed], candles, 5).find((o) => o.name === "sellMarker");
    expect(sell?.extendData?.tradeData).toMatchObject({ pnl: 10.5, exit_reason: "Take Profit" });
    const older = liveTradeMarkers([{ ...closed, final_change_pct: null }], candles, 5).find((o) => o.name === "sellMarker");
    expect(older?.extendData?.tradeData).toMatchObject({ pnl: 9.8 });
  });

  it("carries the trade record as the marker's data", () => {
    const [buy] = liveTradeMarkers([trade({ symbol: "BONK" })], candles, 5);
    expect(buy.extendData).toMatchObject({ tradeType: "buy", price: 1.5, alignedPrice: 2, originalTimestamp: 1_700_000_050_000 });
    expect(buy.extendData?.tradeData).toMatchObject({ id: "sim-1", symbol: "BONK", mint: "M" });
    expect(buy).toMatchObject({ groupId: "tradeMarkers", lock: true, visible: true, zLevel: 10 });
  });
});
