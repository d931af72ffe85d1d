// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { KLineData } from "klinecharts";
import { bridge, deferred } from "../testing/fakeBridge";
import type { KlineChart } from "./klineAdapter";
import { SeriesFeed } from "./seriesFeed";

const NOW = Date.UTC(2026, 0, 5, 10, 0, 0);
const MINT = "MintA";

function fakeChart() {
  return {
    setSymbol: vi.fn(),
    setPeriod: vi.fn(),
    setCandleLook: vi.fn(),
    resetData: vi.fn(),
    resize: vi.fn(),
  };
}

function setup(mode: "live" | "ohlcv", timeframe = "1m") {
  const clock = { now: NOW };
  const chart = fakeChart();
  const pushed: KLineData[] = [];
  const feed = new SeriesFeed({
    invoke: bridge.invoke as unknown as ConstructorParameters<typeof SeriesFeed>[0]["invoke"],
    now: () => clock.now,
    ticker: () => "TKN",
    setTimer: () => 0,
    clearTimer: () => {},
  });
  feed.select(MINT);
  feed.setMode(mode);
  feed.setTimeframe(timeframe);
  feed.attach(chart as unknown as KlineChart);
  const subscribe = () => feed.subscribe((candle) => pushed.push(candle));
  return { feed, chart, pushed, clock, subscribe };
}

const trade = (over: Record<string, unknown> = {}) => ({ mint: MINT, price: 2, sol_amount: 1, timestamp_ms: NOW - 5_000, ...over });
// Stored trades (oldest first) as get_live_chart_points answers them.
const points = (trades: Record<string, unknown>[]) => ({
  timestamp_ms: trades.map((t) => t.timestamp_ms),
  price: trades.map((t) => t.price),
  sol_amount: trades.map((t) => t.sol_amount),
  comprehensive_score: trades.map((t) => t.comprehensive_score ?? null),
});

beforeEach(() => bridge.reset());

describe("OHLCV load", () => {
  it("asks once for the token and timeframe, drops a second ask while the first runs, and not again once loaded", async () => {
    const answer = deferred<unknown>();
    bridge.answer("get_chart_data", () => answer.promise);
    const { feed, chart } = setup("ohlcv", "5m");
    const first = feed.loadOhlcv();
    const second = feed.loadOhlcv();
    answer.resolve({ data: [{ timestamp: NOW - 300_000, open: 1, high: 2, low: 1, close: 2, volume: 3 }] });
    await Promise.all([first, second]);
    await feed.loadOhlcv();
    expect(bridge.callsOf("get_chart_data")).toEqual([{ mint: MINT, timeframe: "5m", limit: 10000 }]);
    expect(feed.ohlcv).toHaveLength(1);
    expect(chart.setPeriod).toHaveBeenCalledWith({ type: "minute", span: 5 });
    expect(chart.setSymbol).toHaveBeenCalledWith("TKN");
  });

  it("leaves an empty chart for an answer without data, and the next timeframe asks again", async () => {
    bridge.answer("get_chart_data", { mint: MINT });
    const { feed } = setup("ohlcv", "5m");
    await feed.loadOhlcv();
    expect(feed.ohlcv).toEqual([]);
    await feed.loadOhlcv();
    expect(bridge.callsOf("get_chart_data")).toHaveLength(2);
    feed.setTimeframe("15m");
    await feed.loadOhlcv();
    expect(bridge.callsOf("get_chart_data").map((a) => a.timeframe)).toEqual(["5m", "5m", "15m"]);
  });

  it.each([
    ["in live mode", "live", true],
    ["without a chart", "ohlcv", false],
  ] as const)("does not load %s", async (_what, mode, withChart) => {
    bridge.answer("get_chart_data", { data: [] });
    const { feed } = setup(mode);
    if (!withChart) feed.attach(null);
    await feed.loadOhlcv();
    expect(bridge.callsOf("get_chart_data")).toHaveLength(0);
  });

  it("answers the kit's init with the new timeframe's candles when the former one's load was still on its way", async () => {
    const former = deferred<unknown>();
    const candle = (minutesAgo: number) => ({ timestamp: NOW - minutesAgo * 60_000, open: 1, high: 2, low: 1, close: 2, volume: 3 });
    bridge.answer("get_chart_data", (args: { timeframe?: string }) =>
      args.timeframe === "5m" ? former.promise : { data: [candle(3), candle(2), candle(1)] },
    );
    const { feed } = setup("ohlcv", "5m");
    const formerLoad = feed.loadOhlcv();
    feed.setTimeframe("1m");
    const init = feed.answerInit();
    former.resolve({ data: [candle(5)] });
    await formerLoad;
    expect(await init).toHaveLength(3);
    expect(feed.ohlcvLoadedFor(MINT, "1m")).toBe(true);
  });

  it("drops an answer that arrives after the token changed", async () => {
    const answer = deferred<unknown>();
    bridge.answer("get_chart_data", () => answer.promise);
    const { feed } = setup("ohlcv");
    const load = feed.loadOhlcv();
    feed.select("MintB");
    answer.resolve({ data: [{ timestamp: NOW, open: 1, high: 1, low: 1, close: 1, volume: 1 }] });
    await load;
    expect(feed.ohlcv).toEqual([]);
    expect(feed.ohlcvLoadedFor(MINT, "1m")).toBe(false);
  });

  it("empties the series when the command fails", async () => {
    bridge.fail("get_chart_data", "Database not available");
    const { feed } = setup("ohlcv");
    feed.ohlcv = [{ timestamp: 1, open: 1, high: 1, low: 1, close: 1, volume: 1 }];
    vi.spyOn(console, "error").mockImplementation(() => {});
    await feed.loadOhlcv();
    expect(feed.ohlcv).toEqual([]);
  });
});

describe("live load", () => {
  it("asks for the newest 10,000 stored trades and shows them oldest first", async () => {
    bridge.answer("get_live_chart_points", points([trade({ price: 1, timestamp_ms: NOW - 2000 }), trade({ price: 3, timestamp_ms: NOW - 1000 })]));
    const { feed, chart, pushed, subscribe } = setup("live");
    subscribe();
    await feed.loadLive();
    expect(bridge.callsOf("get_live_chart_points")).toEqual([{ mint: MINT, limit: 10000 }]);
    expect(feed.live.map((c) => c.close)).toEqual([1, 3]);
    expect(pushed.map((c) => c.close)).toEqual([3]);
    expect(chart.setPeriod).toHaveBeenCalledWith({ type: "second", span: 1 });
    expect(chart.setCandleLook).toHaveBeenCalledWith("live", "area");
  });

  it("asks the kit for a reset when the series empties, but not while the kit reloads or is being answered", async () => {
    bridge.answer("get_live_chart_points", points([trade()]));
    const { feed, chart, subscribe } = setup("live");
    await feed.answerInit();
    await feed.loadLive();
    expect(chart.resetData).not.toHaveBeenCalled();
    subscribe();
    bridge.answer("get_live_chart_points", points([]));
    await feed.loadLive();
    expect(chart.resetData).toHaveBeenCalledTimes(1);
  });

  it("asks for no reset per trade while the kit reloads", () => {
    const { feed, chart, subscribe } = setup("live");
    subscribe();
    feed.subscribe(null);
    for (let i = 0; i < 100; i += 1) feed.onTransaction(trade({ timestamp_ms: NOW - 5_000 + i * 10 }));
    expect(chart.resetData).not.toHaveBeenCalled();
    expect(feed.live).toHaveLength(1);
  });

  it("answers the kit's init with the new token's points when the former token's load was still on its way", async () => {
    const former = deferred<unknown>();
    bridge.answer("get_live_chart_points", (args: { mint?: string }) =>
      args.mint === MINT ? former.promise : points([trade({ mint: "MintB" }), trade({ mint: "MintB", timestamp_ms: NOW - 1_000 })]),
    );
    const { feed } = setup("live");
    const formerLoad = feed.loadLive();
    feed.select("MintB");
    const init = feed.answerInit();
    former.resolve(points([trade()]));
    await formerLoad;
    expect(await init).toHaveLength(2);
  });

  it("answers the kit's init without loading again while the loaded series is current", async () => {
    bridge.answer("get_live_chart_points", points([trade()]));
    const { feed } = setup("live");
    expect(await feed.answerInit()).toHaveLength(1);
    expect(await feed.answerInit()).toHaveLength(1);
    expect(bridge.callsOf("get_live_chart_points")).toHaveLength(1);
  });

  it("loads the current series only when it is not loaded for the token: a new token, a new chart or an empty series load again", async () => {
    bridge.answer("get_live_chart_points", (args: { mint?: string }) => points(args.mint === MINT ? [trade()] : []));
    const { feed, chart } = setup("live");
    const asked = () => bridge.callsOf("get_live_chart_points").length;
    await Promise.all([feed.loadCurrent(), feed.loadCurrent()]);
    expect(asked()).toBe(1);
    await feed.loadCurrent();
    expect(asked()).toBe(1);
    feed.attach(chart as unknown as KlineChart);
    await feed.loadCurrent();
    expect(asked()).toBe(2);
    feed.select("MintB");
    await feed.loadCurrent();
    expect(asked()).toBe(3);
    // MintB has no stored trade: its empty series is asked for again.
    await feed.loadCurrent();
    expect(asked()).toBe(4);
  });
});

describe("updates", () => {
  it("ignores trades of other tokens and follows both series in OHLCV mode", () => {
    const { feed } = setup("ohlcv");
    feed.onTransaction(trade({ mint: "Other" }));
    expect([feed.live.length, feed.ohlcv.length]).toEqual([0, 0]);
    feed.onTransaction(trade());
    expect([feed.live.length, feed.ohlcv.length]).toEqual([1, 1]);
    expect(feed.lastTransaction).toMatchObject({ mint: MINT });
  });

  it("leaves the OHLCV series alone in live mode", () => {
    const { feed } = setup("live");
    feed.onTransaction(trade());
    expect([feed.live.length, feed.ohlcv.length]).toEqual([1, 0]);
  });

  it.each([
    ["live", [0, 20, 51, 80, 102], [0, 51, 102]],
    ["ohlcv", [0, 60, 101, 150, 202], [0, 101, 202]],
  ] as const)("pushes %s updates at most once per window", (mode, times, pushedAt) => {
    const { feed, pushed, clock, subscribe } = setup(mode);
    subscribe();
    for (const t of times) {
      clock.now = NOW + t;
      feed.onTransaction(trade({ price: t + 1, timestamp_ms: NOW - 5_000 + t }));
    }
    expect(pushed.map((c) => c.close - 1)).toEqual(pushedAt);
  });

  it("hands the kit one push for a frame's trades in live mode: the newest point as they left it", () => {
    const { feed, pushed, subscribe } = setup("live");
    subscribe();
    feed.onTransactions([
      trade({ price: 1, timestamp_ms: NOW - 2_500 }),
      trade({ mint: "Other", price: 7 }),
      null,
      trade({ price: 3, timestamp_ms: NOW - 1_800 }),
      trade({ price: 2, timestamp_ms: NOW - 1_200 }),
    ]);
    expect(pushed).toEqual([{ timestamp: NOW - 2_000, open: 3, high: 3, low: 2, close: 2, volume: 2, extendData: { score: 0 } }]);
    expect(feed.live.map((c) => c.close)).toEqual([1, 2]);
    expect(feed.lastTransaction).toMatchObject({ price: 2 });
  });

  it("pushes each OHLCV candle a frame's trades left, oldest first, once per window", () => {
    const { feed, pushed, clock, subscribe } = setup("ohlcv");
    subscribe();
    feed.onTransactions([
      trade({ price: 1, timestamp_ms: NOW - 61_000 }),
      trade({ price: 4, timestamp_ms: NOW - 60_500 }),
      trade({ price: 2, timestamp_ms: NOW - 30_000 }),
    ]);
    expect(pushed.map((c) => [c.timestamp, c.open, c.close])).toEqual([
      [NOW - 120_000, 1, 4],
      [NOW - 60_000, 2, 2],
    ]);
    clock.now = NOW + 50;
    feed.onTransactions([trade({ price: 5, timestamp_ms: NOW - 20_000 })]);
    expect(pushed).toHaveLength(2);
    expect(feed.ohlcv.at(-1)?.close).toBe(5);
  });

  it("drops an OHLCV update whose candle ended more than ten minutes ago", () => {
    const { feed, pushed, subscribe } = setup("ohlcv");
    subscribe();
    feed.onTransaction(trade({ timestamp_ms: NOW - 11 * 60_000 - 1 }));
    expect(feed.ohlcv).toEqual([]);
    expect(pushed).toEqual([]);
    expect(feed.live).toHaveLength(1);
  });

  it("gives a closed candle's RSI to the newest candle and pushes it; without RSI nothing changes", () => {
    const { feed, pushed, subscribe } = setup("live");
    feed.onTransaction(trade({ comprehensive_score: 40 }));
    subscribe();
    feed.onCandleClosed({ mint: MINT, rsi_value: null, comprehensive_score: 90 });
    feed.onCandleClosed({ mint: "Other", rsi_value: 10, comprehensive_score: 90 });
    expect(pushed).toEqual([]);
    feed.onCandleClosed({ mint: MINT, rsi_value: 28, comprehensive_score: 66 });
    expect(pushed.map((c) => c.extendData)).toEqual([{ score: 66, rsi_value: 28 }]);
    expect(feed.live.at(-1)?.extendData).toEqual({ score: 66, rsi_value: 28 });
  });

  it("clears both series and the last trade on a new token", () => {
    const { feed } = setup("ohlcv");
    feed.onTransaction(trade());
    feed.select("MintB");
    expect([feed.live, feed.ohlcv, feed.lastTransaction]).toEqual([[], [], null]);
  });
});
