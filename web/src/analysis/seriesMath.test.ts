// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  applyCandleClosed,
  applyLiveTick,
  applyLiveTicks,
  applyOhlcvTick,
  LIVE_KEEP,
  liveCandles,
  normalizeTime,
  ohlcvCandles,
  periodOf,
  PushGate,
  timeframeSeconds,
  type Candle,
} from "./seriesMath";

const NOW = Date.UTC(2026, 0, 5, 10, 0, 0); // 10:00:00
const at = (h: number, m: number, s: number, ms = 0) => Date.UTC(2026, 0, 5, h, m, s, ms);
const flat = (timestamp: number, price: number, volume = 1, extendData?: Candle["extendData"]): Candle => ({
  timestamp,
  open: price,
  high: price,
  low: price,
  close: price,
  volume,
  ...(extendData ? { extendData } : {}),
});

describe("time of a candle", () => {
  it.each([
    ["milliseconds stay", 1_767_607_200_123, 1_767_607_200_123],
    ["seconds are scaled", 1_767_607_200, 1_767_607_200_000],
    ["fractional milliseconds are cut down", 1_767_607_200_123.9, 1_767_607_200_123],
    ["a numeric text counts", "1767607200", 1_767_607_200_000],
    ["0 is now", 0, NOW],
    ["a negative time is now", -5, NOW],
    ["missing is now", undefined, NOW],
    ["text is now", "soon", NOW],
  ])("%s", (_what, value, expected) => {
    expect(normalizeTime(value, NOW)).toBe(expected);
  });
});

describe("the live series", () => {
  it("merges two trades of one second into one point: summed volume, the later price as close", () => {
    let series = applyLiveTick([], { mint: "M", price: 2, sol_amount: 0.5, timestamp_ms: at(9, 59, 1, 100) }, NOW);
    series = applyLiveTick(series, { mint: "M", price: 3, sol_amount: 0.25, timestamp_ms: at(9, 59, 1, 900) }, NOW);
    expect(series).toEqual([{ timestamp: at(9, 59, 1), open: 2, high: 3, low: 2, close: 3, volume: 0.75, extendData: { score: 0 } }]);
  });

  it.each([
    ["seconds", { timestamp: at(9, 59, 30) / 1000 }, at(9, 59, 30)],
    ["milliseconds before seconds", { timestamp_ms: at(9, 59, 30, 400), timestamp: 1 }, at(9, 59, 30)],
    ["seconds when the milliseconds are 0", { timestamp_ms: 0, timestamp: at(9, 59, 20) / 1000 }, at(9, 59, 20)],
    ["no time at all", {}, NOW],
  ])("places a trade given in %s", (_what, time, expected) => {
    const [point] = applyLiveTick([], { price: 1, sol_amount: 1, ...time }, NOW);
    expect(point.timestamp).toBe(expected);
  });

  it.each([
    ["score and RSI", { comprehensive_score: 60, rsi_value: 40 }, { score: 60, rsi_value: 40 }],
    ["only an RSI", { rsi_value: 40 }, { score: 0, rsi_value: 40 }],
    ["a score of 0 and no RSI", { comprehensive_score: 0 }, undefined],
    ["text values", { comprehensive_score: "60" }, undefined],
  ])("a new point with %s", (_what, figures, extend) => {
    const [point] = applyLiveTick([], { price: 1, timestamp_ms: at(9, 0, 0), ...figures }, NOW);
    expect(point.extendData).toEqual(extend);
  });

  it("keeps the old score, and an old open of 0 takes the new price", () => {
    const old = [{ ...flat(at(9, 0, 0), 0, 1, { score: 55 }), high: 0, low: 0 }];
    const [point] = applyLiveTick(old, { price: 4, sol_amount: 1, timestamp_ms: at(9, 0, 0, 500) }, NOW);
    expect(point).toMatchObject({ open: 4, high: 4, low: 0, close: 4, volume: 2, extendData: { score: 55 } });
  });

  it("sorts a late trade in and keeps the newest points only", () => {
    const full = Array.from({ length: LIVE_KEEP }, (_, i) => flat(at(7, 0, 0) + i * 2000, 1));
    const next = applyLiveTick(full, { price: 9, timestamp_ms: at(7, 0, 0) + 1_001_500 }, NOW);
    expect(next).toHaveLength(LIVE_KEEP);
    expect(next[0].timestamp).toBe(at(7, 0, 2));
    expect(next.findIndex((c) => c.close === 9)).toBe(500);
    expect(next.every((c, i) => i === 0 || next[i - 1].timestamp <= c.timestamp)).toBe(true);
    expect(full).toHaveLength(LIVE_KEEP); // the given list is left alone
  });

  // A frame's trades at once leave the series one trade after the other would.
  it.each([
    ["trades of one second and the next", [], [[9, 59, 1, 100, 2], [9, 59, 1, 900, 3], [9, 59, 2, 0, 1]]],
    ["a late trade sorted in, then one into its point", [flat(at(9, 0, 0), 1), flat(at(9, 0, 5), 1)], [[9, 0, 3, 0, 4], [9, 0, 3, 500, 6]]],
    [
      "trades past the kept number, a late one among them",
      Array.from({ length: LIVE_KEEP }, (_, i) => flat(at(7, 0, 0) + i * 2000, 1)),
      [[9, 0, 0, 0, 5], [7, 0, 1, 0, 7], [9, 0, 1, 0, 8], [7, 0, 0, 500, 9]],
    ],
  ] as const)("applies %s as one trade after the other", (_what, series, ticks) => {
    const trades = ticks.map(([h, m, s, ms, price]) => ({ price, sol_amount: 1, timestamp_ms: at(h, m, s, ms), comprehensive_score: price * 10 }));
    const oneByOne = trades.reduce<Candle[]>((next, tick) => applyLiveTick(next, tick, NOW), [...series]);
    expect(applyLiveTicks(series, trades, NOW)).toEqual(oneByOne);
  });

  it("takes the load's columns as one point per trade, oldest first", () => {
    const loaded = liveCandles(
      {
        timestamp_ms: [at(9, 0, 1) / 1000, at(9, 0, 1, 500), at(9, 0, 2)],
        price: ["2", 1, 3],
        sol_amount: [null, 2, 1],
        comprehensive_score: [null, null, 70],
      },
      NOW,
    );
    expect(loaded.map((c) => [c.timestamp, c.close, c.volume, c.extendData?.score])).toEqual([
      [at(9, 0, 1), 2, 0, 0],
      [at(9, 0, 1, 500), 1, 2, 0],
      [at(9, 0, 2), 3, 1, 70],
    ]);
    expect(liveCandles(null, NOW)).toEqual([]);
    expect(liveCandles({ timestamp_ms: "x" }, NOW)).toEqual([]);
  });
});

describe("the OHLCV series", () => {
  it("loads chart data with numbers parsed, RSI null where absent, ascending", () => {
    const candles = ohlcvCandles(
      [
        { timestamp: at(9, 1, 0), open: "1", high: 2, low: 0.5, close: 1.5, volume: "x", comprehensive_score: 40, rsi_value: 55 },
        { timestamp: at(9, 0, 0) / 1000, open: 1, high: 1, low: 1, close: 1, volume: 3, rsi_value: null },
      ],
      NOW,
    );
    expect(candles).toEqual([
      { timestamp: at(9, 0, 0), open: 1, high: 1, low: 1, close: 1, volume: 3, extendData: { score: 0, rsi_value: null } },
      { timestamp: at(9, 1, 0), open: 1, high: 2, low: 0.5, close: 1.5, volume: 0, extendData: { score: 40, rsi_value: 55 } },
    ]);
  });

  it.each([
    ["the running hour", at(10, 59, 30), at(10, 59, 45), at(10, 0, 0)],
    ["an hour that ended less than ten minutes ago", at(10, 59, 30), at(11, 9, 59), at(10, 0, 0)],
    ["an hour that ended more than ten minutes ago", at(10, 59, 30), at(11, 10, 1), null],
  ])("a 1h trade in %s", (_what, tradeTime, now, start) => {
    const applied = applyOhlcvTick([], { price: 2, sol_amount: 1, timestamp_ms: tradeTime }, "1h", now);
    expect(applied?.candle.timestamp ?? null).toBe(start);
  });

  it.each([
    ["5s", at(9, 59, 58, 700), at(9, 59, 55)],
    ["90s", at(9, 59, 58), at(9, 58, 30)],
    ["15m", at(9, 59, 58), at(9, 45, 0)],
    ["1d", at(9, 59, 58), at(0, 0, 0)],
  ])("a %s candle starts at the multiple of its length", (timeframe, time, start) => {
    expect(applyOhlcvTick([], { price: 1, timestamp_ms: time }, timeframe, NOW)?.candle.timestamp).toBe(start);
  });

  it("updates the candle it falls in: open kept, range widened, volume added, figures kept when the trade has none", () => {
    const old = [{ timestamp: at(9, 59, 0), open: 2, high: 3, low: 1.5, close: 2.5, volume: 1, extendData: { score: 50, rsi_value: 45 } }];
    const first = applyOhlcvTick(old, { price: 4, sol_amount: 0.5, timestamp_ms: at(9, 59, 30) }, "1m", NOW);
    expect(first?.series).toEqual([
      { timestamp: at(9, 59, 0), open: 2, high: 4, low: 1.5, close: 4, volume: 1.5, extendData: { score: 50, rsi_value: 45 } },
    ]);
    const second = applyOhlcvTick(first!.series, { price: 1, comprehensive_score: 61, rsi_value: 30, timestamp_ms: at(9, 59, 40) }, "1m", NOW);
    expect(second?.candle).toMatchObject({ low: 1, close: 1, extendData: { score: 61, rsi_value: 30 } });
  });

  it("opens a new candle with the trade's figures and cuts the series to its newest 200", () => {
    const loaded = Array.from({ length: 250 }, (_, i) => flat(at(5, 0, 0) + i * 60_000, 1));
    const applied = applyOhlcvTick(loaded, { price: 7, sol_amount: 2, timestamp_ms: at(9, 59, 10), rsi_value: 33 }, "1m", NOW);
    expect(applied?.series).toHaveLength(200);
    expect(applied?.series.at(-1)).toEqual({
      timestamp: at(9, 59, 0),
      open: 7,
      high: 7,
      low: 7,
      close: 7,
      volume: 2,
      extendData: { score: 0, rsi_value: 33 },
    });
  });

  it.each([
    ["5s", 5, { type: "second", span: 5 }],
    ["15m", 900, { type: "minute", span: 15 }],
    ["4h", 14400, { type: "hour", span: 4 }],
    ["1d", 86400, { type: "day", span: 1 }],
    ["0s", 1, { type: "second", span: 1 }],
    ["xm", 60, { type: "minute", span: 1 }],
    ["1w", 60, { type: "minute", span: 1 }],
    ["", 60, { type: "minute", span: 1 }],
  ])("timeframe %j: %i seconds, period %j", (text, seconds, period) => {
    expect(timeframeSeconds(text)).toBe(seconds);
    expect(periodOf(text)).toEqual(period);
  });

  it("reads no period from something that is not a text", () => {
    expect(periodOf(undefined)).toEqual({ type: "minute", span: 1 });
  });
});

describe("a closed candle", () => {
  const series = [flat(1000, 1, 1, { score: 20 }), flat(2000, 2, 1, { score: 30, rsi_value: 50 })];

  it.each([
    ["RSI and score", { rsi_value: 65, comprehensive_score: 72 }, { score: 72, rsi_value: 65 }],
    ["RSI without a score keeps the old score", { rsi_value: 65 }, { score: 30, rsi_value: 65 }],
  ])("gives the newest candle its %s", (_what, payload, extend) => {
    const applied = applyCandleClosed(series, { mint: "M", ...payload });
    expect(applied?.series[0]).toBe(series[0]);
    expect(applied?.candle).toEqual({ ...series[1], extendData: extend });
  });

  it.each([
    ["an RSI of null", { rsi_value: null, comprehensive_score: 72 }, series],
    ["no RSI", { comprehensive_score: 72 }, series],
    ["an empty series", { rsi_value: 65 }, []],
  ])("changes nothing with %s", (_what, payload, given) => {
    expect(applyCandleClosed(given, payload)).toBeNull();
  });
});

describe("push gate", () => {
  it("admits one push per window and starts afresh after a reset", () => {
    let now = 1000;
    const gate = new PushGate(() => now);
    const seen: boolean[] = [];
    for (const t of [1000, 1030, 1050, 1051, 1080]) {
      now = t;
      seen.push(gate.admit(50));
    }
    expect(seen).toEqual([true, false, false, true, false]);
    gate.reset();
    expect(gate.admit(50)).toBe(true);
  });
});
