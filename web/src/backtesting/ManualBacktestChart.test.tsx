import { act, render } from "@testing-library/react";
import type { DataLoader, KLineData } from "klinecharts";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// A stand-in for the chart library that loads its data as KLineChart 10 does:
// setting a loader (once symbol and period are known) makes the first
// request at once, and every resetData makes it again; the list the "init"
// answer hands over replaces the chart's data.
class FakeChart {
  data: KLineData[] = [];
  requests: string[] = [];
  private loader: DataLoader | null = null;
  private symbol: unknown = null;
  private period: unknown = null;
  setTimezone() {}
  setSymbol(symbol: unknown) {
    this.symbol = symbol;
  }
  setPeriod(period: unknown) {
    this.period = period;
  }
  setDataLoader(loader: DataLoader) {
    this.loader = loader;
    this.load();
  }
  resetData() {
    this.load();
  }
  private load() {
    if (!this.loader || !this.symbol || !this.period) return;
    this.requests.push("init");
    void this.loader.getBars({
      type: "init",
      timestamp: null,
      symbol: this.symbol as never,
      period: this.period as never,
      callback: (list) => {
        this.data = list;
      },
    });
  }
  getDataList() {
    return this.data;
  }
  getSize() {
    return { height: 100, width: 400, left: 0, right: 0, top: 0, bottom: 0 };
  }
  // The price axis spans the bars' lows and highs; an empty chart shows 0..10.
  convertFromPixel(points: { y: number }[]) {
    const low = this.data.length ? Math.min(...this.data.map((d) => d.low)) : 0;
    const high = this.data.length ? Math.max(...this.data.map((d) => d.high)) : 10;
    return points.map((p) => ({ value: high - (p.y / 100) * (high - low) }));
  }
  resize() {}
  createIndicator() {
    return "id";
  }
  setPaneOptions() {}
  setBarSpace() {}
  scrollToRealTime() {}
  removeOverlay() {}
  createOverlay() {
    return "overlay";
  }
}

const charts: FakeChart[] = [];
vi.mock("klinecharts", () => ({
  init: () => {
    const chart = new FakeChart();
    charts.push(chart);
    return chart;
  },
  dispose: () => {},
}));

const { ManualBacktestChart } = await import("./ManualBacktestChart");

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const transactions = [
  { timestamp: 1_700_000_003_000, price: 0.00003, sol_amount: 0.5 },
  { timestamp: 1_700_000_001_000, price: 0.00001, sol_amount: 0.2 },
  { timestamp: 1_700_000_002_000, price: 0.00002, sol_amount: 0.1 },
];

describe("ManualBacktestChart", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    charts.length = 0;
    bridge.reset();
    bridge
      .answer("get_trading_configuration", { global_config: { timeframe_mode: "transaction" }, active_strategy: "rsi", strategy_configs: {} })
      .answer("list_available_strategies", [])
      .answer("get_live_tokens_data", [{ mint: "MINT", symbol: "TOK", transaction_count: 3 }])
      .answer("get_real_trades_for_token", [])
      .answer("get_recent_transactions_by_mint", transactions)
      .answer("get_macd_config", { fast_period: 12, slow_period: 26, signal_period: 9 });
  });
  afterEach(() => vi.useRealTimers());

  it("keeps the token's whole series in the chart however often the chart asks for it", async () => {
    const { getByTestId } = render(<ManualBacktestChart trades={[]} />);
    await settle();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    await settle();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(charts).toHaveLength(1);
    const chart = charts[0];
    expect(chart.getDataList().map((d) => [d.timestamp, d.close])).toEqual([
      [1_700_000_001_000, 0.00001],
      [1_700_000_002_000, 0.00002],
      [1_700_000_003_000, 0.00003],
    ]);
    // A later reset (the library's own, or a resize's) still finds the series.
    chart.resetData();
    expect(chart.getDataList()).toHaveLength(3);
    // What the browser test reads: the bars drawn and the price pane's span.
    const area = getByTestId("backtest-chart");
    expect(area.getAttribute("data-bar-count")).toBe("3");
    const [low, high] = (area.getAttribute("data-price-range") ?? "").split(" ").map(Number);
    expect(low).toBeCloseTo(0.00001, 12);
    expect(high).toBeCloseTo(0.00003, 12);
  });
});
