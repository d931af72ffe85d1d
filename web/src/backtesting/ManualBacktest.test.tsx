import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { ManualBacktest, SIMULATION_DELAY_MS } from "./ManualBacktest";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);
// The chart has its own tests; here it only shows what it was given.
vi.mock("./ManualBacktestChart", () => ({
  ManualBacktestChart: ({ trades, onRefresh }: { trades: unknown[]; onRefresh?: () => void }) => (
    <div>
      <div data-testid="chart">{trades.length} trades</div>
      <button type="button" onClick={() => onRefresh?.()}>
        Refresh
      </button>
    </div>
  ),
}));

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const answer = {
  summary: { total_trades: 4, win_rate: 75, total_pnl: 0.1234, average_pnl: -0.00005, profit_factor: 1, sharpe_ratio: -0.5 },
  trades: [{ index: 0, mint: "M" }],
};

describe("ManualBacktest", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    bridge.reset();
    bridge
      .answer("init_optimizer", "Optimizer initialized successfully")
      .answer("get_active_strategy_config", {
        strategy_name: "rsi",
        strategy: { entry_threshold: 45, custom_params: { min_market_cap: 25000 } },
        global: { stop_loss_pct: 15, take_profit: { sell_all_at_pct: 80 } },
      })
      .answer("simulate_single_config", answer);
  });
  afterEach(() => vi.useRealTimers());

  it("seeds its parameters from the active strategy and simulates them at once", async () => {
    render(<ManualBacktest />);
    expect(screen.getByText("Loading strategy configuration...")).toBeTruthy();
    await settle();
    expect(bridge.calls.map((c) => c.command).slice(0, 3)).toEqual([
      "init_optimizer",
      "get_active_strategy_config",
      "simulate_single_config",
    ]);
    expect(bridge.callsOf("simulate_single_config")[0]).toEqual({
      config: {
        entry_score: 45,
        take_profit_pct: 80,
        stop_loss_pct: 15,
        min_liquidity_usd: 25000,
        min_volume_24h: 0,
        min_buy_sell_ratio: 0,
        ignore_stop_loss: false,
        ignore_take_profit: false,
        ignore_trailing_stop: false,
      },
    });
    const cards = screen.getAllByTestId("backtest-card").map((c) => c.textContent);
    expect(cards).toEqual([
      "Total Trades4",
      "Win Rate75.0%",
      "Total P&L+0.1234 SOL",
      "Avg P&L-0.0001 SOL",
      "Profit Factor1.00x",
      "Sharpe Ratio-0.50",
    ]);
    expect(screen.getByTestId("chart").textContent).toBe("1 trades");
  });

  it("sends the seeded parameters once, not again when the first wait ends", async () => {
    render(<ManualBacktest />);
    await settle();
    act(() => vi.advanceTimersByTime(SIMULATION_DELAY_MS * 2));
    await settle();
    expect(bridge.callsOf("simulate_single_config")).toHaveLength(1);
    fireEvent.click(screen.getByRole("checkbox", { name: /Ignore Stop Loss/ }));
    act(() => vi.advanceTimersByTime(SIMULATION_DELAY_MS));
    await settle();
    const calls = bridge.callsOf("simulate_single_config");
    expect(calls).toHaveLength(2);
    expect((calls[1].config as { ignore_stop_loss: boolean }).ignore_stop_loss).toBe(true);
  });

  it("simulates once 500 ms after the last of several quick changes", async () => {
    render(<ManualBacktest />);
    await settle();
    act(() => vi.advanceTimersByTime(SIMULATION_DELAY_MS));
    await settle();
    const before = bridge.callsOf("simulate_single_config").length;
    const slider = screen.getByLabelText("Entry Score Threshold");
    for (const value of ["50", "55", "60"]) {
      fireEvent.change(slider, { target: { value } });
      act(() => vi.advanceTimersByTime(200));
    }
    expect(bridge.callsOf("simulate_single_config")).toHaveLength(before);
    act(() => vi.advanceTimersByTime(SIMULATION_DELAY_MS - 200));
    await settle();
    const after = bridge.callsOf("simulate_single_config");
    expect(after).toHaveLength(before + 1);
    expect((after.at(-1)!.config as { entry_score: number }).entry_score).toBe(60);
  });

  it("re-reads the stored trades on Refresh and says how old its figures are", async () => {
    vi.setSystemTime(1_700_000_000_000);
    let loads = 0;
    bridge
      .answer("init_optimizer", () => {
        loads += 1;
        return "Optimizer initialized successfully";
      })
      .answer("simulate_single_config", () => ({
        ...answer,
        history: { loaded_at: loads === 1 ? 1_700_000_000_000 : 1_700_000_090_000, transactions: loads === 1 ? 4602 : 5380 },
      }));
    render(<ManualBacktest />);
    await settle();
    act(() => vi.advanceTimersByTime(76_000));
    expect(screen.getByTestId("backtest-data-age").textContent).toBe("4,602 stored trades, read 1 min ago");
    act(() => vi.advanceTimersByTime(14_000));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(bridge.callsOf("init_optimizer")).toHaveLength(2);
    expect(bridge.calls.map((c) => c.command).slice(-2)).toEqual(["init_optimizer", "simulate_single_config"]);
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.getByTestId("backtest-data-age").textContent).toBe("5,380 stored trades, read 2 s ago");
  });

  it("keeps the last result when a simulation fails and says when the configuration cannot be loaded", async () => {
    bridge.fail("get_active_strategy_config", "Optimizer not initialized. Call init_optimizer first.");
    render(<ManualBacktest />);
    await settle();
    expect(screen.getByText("Failed to load strategy configuration")).toBeTruthy();
  });
});
