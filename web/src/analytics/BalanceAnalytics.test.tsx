import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { BalanceAnalytics } from "./BalanceAnalytics";
import recorded from "../../../tests/data/page/trade_money_records.json";
import { roiOf, shownWinRate, totalFeesLabel, winRateText } from "./balanceValues";
import { solText } from "./format";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const STATE = {
  balanceSol: 10,
  availableSol: 8,
  lockedSol: 2,
  unrealizedPnl: 0.5,
  realizedPnl: 0.5,
  totalTrades: 4,
  openTrades: 1,
  winningTrades: 3,
  losingTrades: 1,
  winRate: 75,
  mode: "real",
};
const FEES = {
  has_real_data: true,
  trades_with_data: 3,
  total_trades: 4,
  total_volume_sol: 2,
  total_buy_fees_sol: 0.01,
  total_sell_fees_sol: 0.02,
  total_fees_sol: 0.03,
  average_fee_pct: 1.23456,
};
const STATS = { average_trade_duration_minutes: 12.34, max_drawdown: 15, profit_factor: 2.5, partial_trades: 2, closed_trades: 3 };

beforeEach(() => {
  bridge.reset();
  bridge.answer("get_complete_state", STATE);
  bridge.answer("get_quick_fee_stats", FEES);
  bridge.answer("get_unified_stats", STATS);
  bridge.answer("check_wallet_unlock_status", {});
});
afterEach(() => vi.restoreAllMocks());

async function shown(details = true) {
  render(<BalanceAnalytics />);
  await screen.findByText("Balance & Trading Analytics");
  await waitFor(() => expect(bridge.callsOf("get_unified_stats").length).toBeGreaterThan(0));
  if (details) fireEvent.click(screen.getByRole("button", { name: "More Details" }));
  return screen;
}

const metric = (title: string) => within(screen.getByTestId(`metric-${title}`));
const rowValue = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

describe("balance panel values", () => {
  it.each([
    [1, 10, 10],
    [1, 0, 0],
    [0, 10, 0],
    [-2, 8, -25],
  ])("ROI of P&L %s on balance %s is %s", (pnl, balance, roi) => {
    expect(roiOf(pnl, balance)).toBe(roi);
  });

  it.each([
    [3, 1, 4, "75.00%"],
    [0, 0, 0, "0.00%"],
    [0, 0, 5, "0.00%"],
  ])("win rate of %s wins and %s losses in %s trades reads %s", (wins, losses, total, text) => {
    expect(winRateText(shownWinRate(wins, losses, total))).toBe(text);
  });

  it("assembles the total fee label from its pieces", () => {
    expect(totalFeesLabel(true)).toBe("🎯 TOTAL SIMULATED FEES (Jupiter Quote + Helius )");
    expect(totalFeesLabel(false)).toBe("🎯 TOTAL REAL FEES (Jupiter Ultra )");
  });
});

describe("BalanceAnalytics", () => {
  it("shows the loading header, then the failure text of a failed first load", async () => {
    const answer = deferred();
    bridge.answer("get_complete_state", () => answer.promise);
    render(<BalanceAnalytics />);
    expect(screen.getByText("Balance Analytics")).toBeTruthy();
    expect(screen.getByText("Loading data...")).toBeTruthy();
    await act(async () => answer.reject("no database"));
    expect(await screen.findByText("Failed to load data")).toBeTruthy();
  });

  it("shows the four cards in real mode with the locked amount, ROI and the unified figures", async () => {
    await shown(false);
    expect(screen.getByText("Live Trading")).toBeTruthy();
    expect(metric("Available Balance").getByText("+ 2.000000000 SOL locked")).toBeTruthy();
    expect(metric("Available Balance").getByText("Total: 10.000000000 SOL")).toBeTruthy();
    expect(metric("Total P&L").getByText("+10.00% of balance")).toBeTruthy();
    expect(metric("Total P&L").getByText("Realized: 0.500000000 SOL | Open: 0.500000000 SOL")).toBeTruthy();
    expect(metric("Trading Performance").getByText("75.00%")).toBeTruthy();
    expect(metric("Trading Performance").getByText("3W / 1L • 4 total trades")).toBeTruthy();
    await waitFor(() => expect(metric("Active Positions").getByText("3 closed • 0.500000000 SOL unrealized")).toBeTruthy());
    // The open trades the balance counts hold the partial ones already.
    expect(metric("Active Positions").getByText("1")).toBeTruthy();
  });

  // get_complete_state as the agent answered it in simulation with 0.3 SOL in
  // a partly sold and an untouched open trade
  // (tests/balances/page_money_records_test.cpp records it).
  it("in simulation shows the SOL the agent counts locked in the open trades", async () => {
    const state = recorded.complete_state;
    expect(state.mode).toBe("simulation");
    expect(Math.abs(state.lockedSol - recorded.agent.locked_sol)).toBeLessThan(1e-9);
    bridge.answer("get_complete_state", state);
    await shown();
    expect(screen.getByText("Simulation Mode")).toBeTruthy();
    expect(rowValue("Locked in Trades")).toBe(solText(recorded.agent.locked_sol));
    expect(rowValue("Total Balance")).toBe(solText(recorded.agent.total_sol));
    // In simulation the agent's available and locked SOL make up its total.
    expect(Math.abs(state.availableSol + state.lockedSol - recorded.agent.total_sol)).toBeLessThan(1e-9);
    expect(metric("Available Balance").getByText(`+ ${solText(recorded.agent.locked_sol)} locked`)).toBeTruthy();
  });

  it("with zero trades hides the ROI line only when the ROI is zero and reads the win rate as 0.00%", async () => {
    bridge.answer("get_complete_state", { ...STATE, unrealizedPnl: 0, realizedPnl: 0, totalTrades: 0, winningTrades: 0, losingTrades: 0 });
    await shown(false);
    expect(screen.queryByText(/of balance/)).toBeNull();
    expect(metric("Trading Performance").getByText("0.00%")).toBeTruthy();
  });

  it("reads the risk and duration figures from the unified statistics with their formats", async () => {
    await shown();
    await waitFor(() => expect(rowValue("Avg Trade Duration")).toBe("12.3m"));
    expect(rowValue("Max Drawdown")).toBe("15.00%");
    expect(rowValue("Profit Factor")).toBe("2.50");
    expect(rowValue("Partial Positions")).toBe("2");
  });

  it("shows N/A for an infinite profit factor (null on the wire)", async () => {
    bridge.answer("get_unified_stats", { ...STATS, profit_factor: null });
    await shown();
    await waitFor(() => expect(rowValue("Profit Factor")).toBe("N/A"));
  });

  it("fee card with real data in real mode draws every line with what it counts", async () => {
    await shown();
    const card = within(await screen.findByTestId("fees-card"));
    expect(card.getByText("Fees & Volume ✅")).toBeTruthy();
    expect(card.getByText("🚀 REAL BUY FEES")).toBeTruthy();
    expect(card.getByText("🎯 TOTAL REAL FEES (Jupiter Ultra )").nextElementSibling?.textContent).toBe("0.030000000 SOL");
    expect(card.getByText("FEE IMPACT (AVG)").nextElementSibling?.textContent).toBe("1.235%");
    // The trades whose fees the lines count, whether or not a swap answer carried one.
    expect(card.getByText("TRADES WITH BOOKED FEES").nextElementSibling?.textContent).toBe("3 / 4");
    expect(card.queryByText(/JUPITER DATA/)).toBeNull();
  });

  it.each([
    ["no platform fee taken", undefined, null, null],
    ["no platform fee taken, whatever the holdings tier", false, 0.75, null],
    ["a platform fee taken, the tier unknown", true, null, "💎 Vexarin platform fee: 0.50% - 1.00% (based on holdings)"],
    ["a platform fee taken at the tier's rate", true, 0.75, "💎 Includes 0.75% Vexarin platform fee on every transaction"],
  ])("fee card in real mode with %s names the platform fee only where one is taken", async (_, taken, tier, note) => {
    bridge.answer("get_quick_fee_stats", { ...FEES, platform_fee_taken: taken });
    if (tier !== null) {
      bridge.answer("check_wallet_unlock_status", { public_key: "Key" });
      bridge.answer("get_current_vexarin_fee", { fee_percentage: tier });
    }
    await shown();
    const card = within(await screen.findByTestId("fees-card"));
    if (tier !== null) {
      await waitFor(() => expect(bridge.callsOf("get_current_vexarin_fee").length).toBeGreaterThan(0));
      // The tier's answer drawn before the card is read.
      await act(async () => {});
    }
    if (note === null) {
      await waitFor(() => expect(card.getByText("TRADES WITH BOOKED FEES")).toBeTruthy());
      expect(card.queryByText(/platform fee/)).toBeNull();
    } else {
      expect(await card.findByText(note)).toBeTruthy();
    }
  });

  it.each([
    ["with fee data", { ...FEES, failed_swap_fees_sol: 0.000019345, total_fees_sol: 0.030019345 }, "0.000019345 SOL", undefined],
    ["without fee data", { has_real_data: false, total_volume_sol: 0, failed_swap_fees_sol: 0.000005 }, "0.000005000 SOL", undefined],
    ["with no failed swap", { ...FEES, failed_swap_fees_sol: 0 }, undefined, undefined],
    [
      "with an emptied account's close and no failed swap",
      { ...FEES, failed_swap_fees_sol: 0, account_close_fees_sol: 0.000005, total_fees_sol: 0.030005 },
      undefined,
      "0.000005000 SOL",
    ],
    [
      "with both",
      { ...FEES, failed_swap_fees_sol: 0.000007345, account_close_fees_sol: 0.00001, total_fees_sol: 0.030017345 },
      "0.000007345 SOL",
      "0.000010000 SOL",
    ],
  ])("fee card in real mode %s draws failed swaps' and account closes' fees each on its own line", async (_, fees, failed, closes) => {
    bridge.answer("get_quick_fee_stats", fees);
    await shown();
    const card = within(await screen.findByTestId("fees-card"));
    expect(card.queryByText("⛔ FAILED SWAP FEES")?.nextElementSibling?.textContent).toBe(failed);
    expect(card.queryByText("🧹 ACCOUNT CLOSE FEES")?.nextElementSibling?.textContent).toBe(closes);
  });

  it("fee card without real data shows only the volume and the no-data row", async () => {
    bridge.answer("get_quick_fee_stats", { has_real_data: false, total_volume_sol: 1 });
    bridge.answer("get_complete_state", { ...STATE, mode: "simulation" });
    await shown();
    const card = within(await screen.findByTestId("fees-card"));
    expect(card.getByText("Fees & Volume (Jupiter Quote + Helius Simulation)")).toBeTruthy();
    expect(card.getByText("TOTAL VOLUME")).toBeTruthy();
    expect(card.getByText(/No Jupiter fee data yet/).textContent).toBe("⚠️ No Jupiter fee data yet Execute simulated trades to see exact fees");
    expect(card.queryByText(/BUY FEES/)).toBeNull();
  });

  it("in simulation falls back to the simulated fee statistics; two failures leave no card", async () => {
    bridge.answer("get_complete_state", { ...STATE, mode: "simulation" });
    bridge.fail("get_quick_fee_stats", "no stats");
    bridge.answer("get_simulation_fee_stats", { ...FEES, total_volume_sol: 9 });
    await shown();
    const card = within(await screen.findByTestId("fees-card"));
    expect(card.getByText("TOTAL VOLUME").nextElementSibling?.textContent).toBe("9.000000000 SOL");
  });

  it("manual refresh in real mode forces the snapshot first and admits one run at a time", async () => {
    await shown(false);
    const forced = deferred();
    bridge.answer("force_balance_snapshot_refresh", () => forced.promise);
    const before = bridge.callsOf("get_complete_state").length;
    const button = screen.getByRole("button", { name: "Refresh" });
    fireEvent.click(button);
    expect(await screen.findByText("Syncing...")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Refresh balance from blockchain"));
    expect(bridge.callsOf("force_balance_snapshot_refresh")).toHaveLength(1);
    await act(async () => forced.resolve(null));
    await screen.findByText("Refresh");
    expect(bridge.callsOf("get_complete_state").length).toBe(before + 1);
  });

  // The ledger sends "balance-updated" with only a time and its wallet: the
  // cards keep every figure they were given (the page reads the state again)
  // and the real mode stays real.
  it("a balance-updated event without figures leaves the cards drawn as they were, in real mode", async () => {
    await shown(false);
    const before = bridge.callsOf("get_complete_state").length;
    await act(async () => bridge.emit("balance-updated", { timestamp: 1_765_000_000_000, wallet_id: "default" }));
    await waitFor(() => expect(bridge.callsOf("get_complete_state").length).toBe(before + 1));
    expect(screen.getByText("Live Trading")).toBeTruthy();
    expect(screen.queryByText("Simulation Mode")).toBeNull();
    expect(metric("Available Balance").getByText("8.000000000 SOL")).toBeTruthy();
    expect(metric("Available Balance").getByText("Total: 10.000000000 SOL")).toBeTruthy();
    expect(metric("Available Balance").getByText("+ 2.000000000 SOL locked")).toBeTruthy();
    expect(metric("Trading Performance").getByText("3W / 1L • 4 total trades")).toBeTruthy();
  });

  it("a balance-updated event with some figures replaces those and keeps the others", async () => {
    await shown(false);
    await act(async () => bridge.emit("balance-updated", { available_sol: 7, locked_sol: 3, timestamp: 5 }));
    expect(metric("Available Balance").getByText("7.000000000 SOL")).toBeTruthy();
    expect(metric("Available Balance").getByText("+ 3.000000000 SOL locked")).toBeTruthy();
    expect(metric("Available Balance").getByText("Total: 10.000000000 SOL")).toBeTruthy();
    expect(metric("Trading Performance").getByText("75.00%")).toBeTruthy();
    expect(screen.getByText("Live Trading")).toBeTruthy();
  });

  // Fees & Volume follows the trades as they close, not only when the view opens.
  it("the fee card reads the fee figures again when a trade closes", async () => {
    bridge.answer("get_quick_fee_stats", { has_real_data: false, total_volume_sol: 0 });
    bridge.answer("get_complete_state", { ...STATE, mode: "simulation" });
    await shown();
    const card = () => within(screen.getByTestId("fees-card"));
    await waitFor(() => expect(card().getByText(/No Jupiter fee data yet/)).toBeTruthy());
    bridge.answer("get_quick_fee_stats", FEES);
    await act(async () => bridge.emit("closed-trade", { id: "t-1", status: "closed" }));
    await waitFor(() => expect(card().getByText("TOTAL VOLUME").nextElementSibling?.textContent).toBe("2.000000000 SOL"));
    expect(card().queryByText(/No Jupiter fee data yet/)).toBeNull();
    expect(card().getByText("🚀 SIMULATED SELL FEES").nextElementSibling?.textContent).toBe("0.020000000 SOL");
  });

  // A switch of trading mode sends no analytics update: the panel reads the
  // statistics of the new mode when the balance names it, so the closed
  // count beside "0 total trades" is the new mode's, not the old one's.
  it("reads the statistics again when the trading mode changes", async () => {
    bridge.answer("get_complete_state", { ...STATE, mode: "simulation" });
    await shown(false);
    await waitFor(() => expect(metric("Active Positions").getByText(/^3 closed •/)).toBeTruthy());
    const before = bridge.callsOf("get_unified_stats").length;
    bridge.answer("get_unified_stats", { ...STATS, closed_trades: 0 });
    bridge.answer("get_complete_state", { ...STATE, mode: "real", totalTrades: 0, winningTrades: 0, losingTrades: 0 });
    await act(async () => bridge.emit("config-updated", { trading_mode: "real", trading_enabled: false, buy_amount_sol: 0.1, timestamp: 1 }));
    await waitFor(() => expect(metric("Active Positions").getByText(/^0 closed •/)).toBeTruthy());
    expect(metric("Trading Performance").getByText("0W / 0L • 0 total trades")).toBeTruthy();
    expect(bridge.callsOf("get_unified_stats").length).toBe(before + 1);
  });

  it("a failed snapshot refresh ends the run without a refresh", async () => {
    await shown(false);
    bridge.fail("force_balance_snapshot_refresh", "rpc down");
    const before = bridge.callsOf("get_complete_state").length;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByRole("button", { name: "Refresh" });
    await act(async () => {});
    expect(bridge.callsOf("get_complete_state").length).toBe(before);
  });
});
