import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { LiveKLineChart, type LiveKLineChartProps } from "./LiveKLineChart";
import { bollingerBands } from "./bollinger";
import { macdRows, obvRows } from "./kitIndicators";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// The kit behind its adapter: a recording chart whose data loader is held.
const kit = vi.hoisted(() => {
  type Call = [string, ...unknown[]];
  const state = {
    calls: [] as Call[],
    loader: null as null | { getBars: (p: unknown) => unknown; subscribeBar?: (p: unknown) => void },
    list: [] as { timestamp: number; close: number }[],
    visible: { from: 0, to: 10, realFrom: 0, realTo: 10 } as unknown,
    created: 0,
  };
  const chart = (container: HTMLElement) => {
    const record =
      (name: string, answer?: (...args: unknown[]) => unknown) =>
      (...args: unknown[]) => {
        state.calls.push([name, ...args]);
        return answer?.(...args);
      };
    return {
      container,
      setTimezone: record("setTimezone"),
      setSymbol: record("setSymbol"),
      setPeriod: record("setPeriod"),
      setMode: record("setMode"),
      setDataLoader: record("setDataLoader", (loader) => {
        state.loader = loader as typeof state.loader;
      }),
      resetData: record("resetData"),
      setStyles: record("setStyles"),
      setCandleLook: record("setCandleLook"),
      setBarSpace: record("setBarSpace"),
      createIndicator: record("createIndicator", () => "id"),
      overrideIndicator: record("overrideIndicator", () => true),
      removeIndicator: record("removeIndicator", () => true),
      createOverlay: record("createOverlay", () => "overlay"),
      removeOverlay: record("removeOverlay", () => true),
      getDataList: () => state.list,
      getVisibleRange: () => state.visible,
      zoomAtCoordinate: record("zoomAtCoordinate"),
      scrollToRealTime: record("scrollToRealTime"),
      resize: record("resize"),
      fitToData: record("fitToData"),
      settle: record("settle"),
      dispose: record("dispose"),
    };
  };
  return { state, chart };
});

vi.mock("./klineAdapter", () => ({
  createKlineChart: (container: HTMLElement) => {
    kit.state.created += 1;
    return kit.chart(container);
  },
  afterDrawn: (fn: () => void) => requestAnimationFrame(() => requestAnimationFrame(fn)),
}));
vi.mock("./panels", () => ({ TokenMetrics: () => <div data-testid="metrics" /> }));

const MINT = "So1anaMint111";
const callsOf = (name: string) => kit.state.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
const indicators = () => callsOf("createIndicator").map(([spec]) => (spec as { name: string; paneId: string }).name);

function configure(global: Record<string, unknown>) {
  bridge.answer("get_trading_configuration", { global_config: global, active_strategy: "rsi", strategy_configs: {} });
  bridge.answer("list_available_strategies", []);
}

async function show(props: Partial<LiveKLineChartProps> = {}) {
  const onChartModeChange = vi.fn();
  const onTimeframeChange = vi.fn();
  const all: LiveKLineChartProps = {
    selectedMint: MINT,
    chartMode: "ohlcv",
    timeframe: "1m",
    onChartModeChange,
    onTimeframeChange,
    ...props,
  };
  const view = render(<LiveKLineChart {...all} />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return { ...view, onChartModeChange, onTimeframeChange, all };
}

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

beforeEach(() => {
  vi.useFakeTimers();
  bridge.reset();
  kit.state.calls = [];
  kit.state.loader = null;
  kit.state.list = [];
  kit.state.created = 0;
  configure({ timeframe_mode: "timeframe", timeframe_seconds: 60 });
  bridge.answer("get_macd_config", { fast_period: 0, slow_period: 40, signal_period: 7 });
  bridge.answer("get_trades_by_mint", []);
  bridge.answer("get_chart_data", { data: [] });
  bridge.answer("get_live_chart_points", { timestamp_ms: [], price: [], sol_amount: [], comprehensive_score: [] });
  // jsdom lays nothing out: the chart's box has the size of a real one.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const buttons = () =>
  [...document.querySelectorAll(".timeframe-buttons-group button")].map((b) => ({
    text: b.textContent,
    classes: [...b.classList].filter((c) => ["active", "disabled", "custom-timeframe"].includes(c)).join(" "),
    title: b.getAttribute("title"),
  }));

describe("timeframe bar", () => {
  it.each([
    [{ timeframe_mode: "timeframe", timeframe_seconds: 5 }, "ohlcv", "5s", ["LIVE", "5s", "1m", "5m"]],
    [{ timeframe_mode: "timeframe", timeframe_seconds: 60 }, "ohlcv", "1m", ["LIVE", "1m", "5m", "15m"]],
    [{ timeframe_mode: "timeframe", timeframe_seconds: 90 }, "ohlcv", "90s", ["LIVE", "1m", "90s", "5m"]],
    [{ timeframe_mode: "live", timeframe_seconds: 5 }, "live", "1s", ["LIVE", "1m", "5m", "15m"]],
  ])("with the settings %j the bar starts with %s %s: %j", async (global, mode, timeframe, first) => {
    configure(global);
    await show({ chartMode: mode as "live" | "ohlcv", timeframe });
    expect(buttons().map((b) => b.text).slice(0, 4)).toEqual(first);
  });

  it("marks the configured length as custom, the current one active, and LIVE disabled in OHLCV mode", async () => {
    configure({ timeframe_mode: "timeframe", timeframe_seconds: 5 });
    await show({ chartMode: "ohlcv", timeframe: "5s" });
    expect(buttons().slice(0, 3)).toEqual([
      { text: "LIVE", classes: "disabled", title: "Désactivé en mode OHLCV" },
      { text: "5s", classes: "active custom-timeframe", title: "Custom Timeframe (Global Config): 5s" },
      { text: "1m", classes: "", title: "Timeframe 1m" },
    ]);
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(true);
  });

  it("in live mode disables every timeframe and marks LIVE active", async () => {
    configure({ timeframe_mode: "live" });
    await show({ chartMode: "live", timeframe: "1s" });
    const [liveButton, ...rest] = buttons();
    expect(liveButton).toEqual({ text: "LIVE", classes: "active", title: "Mode Live - Transactions en temps réel" });
    expect(rest.every((b) => b.classes === "disabled" && b.title === "Available only in OHLCV mode")).toBe(true);
  });

  it("reports the switch's mode and a chosen timeframe, which loads its candles", async () => {
    const { onChartModeChange, onTimeframeChange } = await show();
    fireEvent.click(screen.getByRole("checkbox"));
    expect(onChartModeChange).toHaveBeenLastCalledWith("live");
    fireEvent.click(screen.getByRole("button", { name: "5m" }));
    await advance(0);
    expect(onTimeframeChange).toHaveBeenLastCalledWith("5m");
    expect(bridge.callsOf("get_chart_data").at(-1)).toEqual({ mint: MINT, timeframe: "5m", limit: 10000 });
    expect(callsOf("setPeriod")).toContainEqual([{ type: "minute", span: 5 }]);
  });

  it("reports the global settings' mode once, and a later settings change does not move it", async () => {
    configure({ timeframe_mode: "timeframe", timeframe_seconds: 15 });
    const { onChartModeChange, onTimeframeChange } = await show({ chartMode: "live", timeframe: "1s" });
    expect(onChartModeChange.mock.calls).toEqual([["ohlcv"]]);
    expect(onTimeframeChange.mock.calls).toEqual([["15s"]]);
    configure({ timeframe_mode: "live" });
    await act(async () => bridge.emit("config-updated", {}));
    await advance(0);
    expect(onChartModeChange.mock.calls).toEqual([["ohlcv"]]);
  });

  it("keeps a mode or timeframe the user chose before the settings arrived", async () => {
    const pending = deferred();
    bridge.answer("get_trading_configuration", () => pending.promise);
    const { onChartModeChange, onTimeframeChange, rerender, all } = await show({ chartMode: "ohlcv", timeframe: "1m" });
    fireEvent.click(screen.getByRole("button", { name: "5m" }));
    await advance(0);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(onChartModeChange.mock.calls).toEqual([["live"]]);
    rerender(<LiveKLineChart {...all} chartMode="live" />);
    await act(async () =>
      pending.resolve({ global_config: { timeframe_mode: "timeframe", timeframe_seconds: 15 }, active_strategy: "rsi", strategy_configs: {} }),
    );
    await advance(0);
    expect(onChartModeChange.mock.calls).toEqual([["live"]]);
    expect(onTimeframeChange.mock.calls).toEqual([["5m"]]);
    expect(screen.getByRole("button", { name: "LIVE" }).className).toContain("active");
  });
});

describe("chart set-up", () => {
  it("creates OBV, score, RSI and Bollinger bands, then MACD with the configured periods, 0 taking its default", async () => {
    await show();
    expect(indicators()).toEqual(["OBV", "comprehensiveScore", "customRsi", "BOLL", "MACD"]);
    const specs = callsOf("createIndicator").map(([spec, height, stacked]) => [spec, height, stacked ?? false]);
    expect(specs[0]).toEqual([{ name: "OBV", paneId: "obv_pane", calc: obvRows }, 35, false]);
    expect(specs[3]).toEqual([{ name: "BOLL", paneId: "candle_pane", calcParams: [20, 2], calc: bollingerBands }, null, true]);
    expect(specs[4]).toEqual([{ name: "MACD", paneId: "macd_pane", calcParams: [30, 40, 7], precision: 9, calc: macdRows }, 35, false]);
  });

  it.each([
    ["macd-config-updated", (payload: object) => bridge.emit("macd-config-updated", payload)],
    ["macd-config-changed", (payload: object) => window.dispatchEvent(new CustomEvent("macd-config-changed", { detail: payload }))],
  ])("a MACD settings change (%s) replaces only the MACD pane's indicator", async (_what, send) => {
    await show();
    kit.state.calls = [];
    await act(async () => send({ fast_period: 8, slow_period: 21, signal_period: 5 }));
    expect(callsOf("removeIndicator")).toEqual([[{ paneId: "macd_pane", name: "MACD" }]]);
    expect(callsOf("createIndicator")).toEqual([[{ name: "MACD", paneId: "macd_pane", calcParams: [8, 21, 5], precision: 9, calc: macdRows }, 35]]);
  });

  // The kit keeps every answer it asked for: a second "init" asked while the
  // first answer is on its way makes it take in the whole series twice.
  it.each([
    ["the answer to the kit's ask is still on its way", "held", 0],
    ["the kit's ask was answered", "answered", 1],
    ["the kit has not asked for its series", "none", 1],
  ])("250 ms after creation, when %s, the chart's data are reset %d time(s)", async (_case, ask, resets) => {
    const held = deferred<unknown>();
    bridge.answer("get_chart_data", () => (ask === "held" ? held.promise : { data: [] }));
    await show();
    if (ask !== "none") void kit.state.loader!.getBars({ type: "init", callback: () => undefined });
    await advance(300);
    expect(callsOf("resetData").length).toBe(resets);
    held.resolve({ data: [] });
    await advance(0);
  });

  it("answers the kit's init with the OHLCV candles, history paging with nothing", async () => {
    bridge.answer("get_chart_data", { data: [{ timestamp: 1_767_600_000_000, open: 1, high: 2, low: 1, close: 2, volume: 1 }] });
    await show();
    const answers: unknown[][] = [];
    await act(async () => {
      await kit.state.loader!.getBars({ type: "init", callback: (data: unknown[]) => answers.push(data) });
      await kit.state.loader!.getBars({ type: "forward", callback: (data: unknown[]) => answers.push(data) });
    });
    expect(answers.map((a) => a.length)).toEqual([1, 0]);
    // The loaded series is fitted to the pane at once; the legend's room is
    // measured once the kit has drawn it.
    expect(callsOf("fitToData")).toEqual([[1]]);
    await advance(50);
    expect(screen.getByText("1 data points")).toBeTruthy();
    expect(callsOf("settle").length).toBeGreaterThan(0);
  });
});

describe("trade markers and auto-fit", () => {
  const openTrade = { id: "sim-1", mint: MINT, status: "open", buyPrice: 2, openDate: 1_767_600_030_000 };

  it("marks the token's trades half a second after it is shown, and again when a trade of it opens", async () => {
    kit.state.list = [{ timestamp: 1_767_600_000_000, close: 1 } as never];
    await show();
    expect(callsOf("createOverlay")).toEqual([]);
    bridge.answer("get_trades_by_mint", [{ ...openTrade, status: "closed", sellPrice: 3, closeDate: 1_767_600_040_000 }]);
    await advance(500);
    expect(callsOf("createOverlay").map(([o]) => (o as { id: string }).id)).toEqual(["trade_sim-1_buy_0", "trade_sim-1_sell_0"]);
    const canvas = screen.getByTestId("live-chart");
    expect([canvas.dataset.markerCount, canvas.dataset.markers]).toEqual(["2", "BS"]);
    // The score pane is made for the token once.
    expect(indicators().filter((n) => n === "comprehensiveScore")).toHaveLength(2);

    bridge.answer("get_trades_by_mint", [openTrade, { ...openTrade, id: "sim-2" }]);
    await act(async () => bridge.emit("new-trade", { ...openTrade, mint: "Other" }));
    await advance(600);
    expect(canvas.dataset.markers).toBe("BS");
    await act(async () => bridge.emit("new-trade", openTrade));
    await advance(600);
    expect(canvas.dataset.markers).toBe("BB");
    expect(callsOf("removeOverlay")).toContainEqual([{ groupId: "tradeMarkers" }]);
    expect(indicators().filter((n) => n === "comprehensiveScore")).toHaveLength(2);
  });

  it.each([
    [500, 0.1],
    [20, 1],
  ])("auto-fit with %i points zooms by %d, then scrolls to the newest", async (points, factor) => {
    bridge.answer(
      "get_chart_data",
      { data: Array.from({ length: points }, (_, i) => ({ timestamp: 1_767_600_000_000 + i * 60_000, open: 1, high: 1, low: 1, close: 1, volume: 1 })) },
    );
    await show();
    await act(async () => {
      await kit.state.loader!.getBars({ type: "init", callback: () => {} });
    });
    await advance(20);
    fireEvent.click(screen.getByRole("button", { name: "🔍 Auto-Fit" }));
    expect(callsOf("zoomAtCoordinate")).toEqual([[factor, 300]]);
    await advance(150);
    expect(callsOf("scrollToRealTime")).toEqual([[100]]);
  });
});
