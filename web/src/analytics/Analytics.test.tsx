import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { Analytics } from "./Analytics";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);
vi.mock("./chartEngine", () => ({
  createChartEngine: () => ({ update: () => {}, dispose: () => {} }),
}));

const EVOLUTION = [
  { timestamp: 1_700_000_000, portfolio_value: 10, trade_id: "initial" },
  { timestamp: 1_700_000_600, portfolio_value: 10.5, trade_pnl: 0.5, cumulative_pnl: 0.5, trade_id: "t1" },
];
const STATS = { initial_balance_sol: 10, current_balance_sol: 10.5, total_realized_pnl: 0.5, closed_trades: 1, portfolio_evolution: EVOLUTION };

beforeEach(() => {
  bridge.reset();
  bridge.answer("get_complete_state", { balanceSol: 10.5, availableSol: 10.5, lockedSol: 0, mode: "simulation" });
  bridge.answer("get_quick_fee_stats", {});
  bridge.answer("check_wallet_unlock_status", {});
  bridge.answer("get_unified_stats", STATS);
  bridge.answer("get_closed_trades_paginated", { trades: [{ id: "t1", pnl: 0.5, amountSOL: 1 }] });
});

const statsCalls = () => bridge.callsOf("get_unified_stats").length;

describe("Analytics view", () => {
  it("reads the unified statistics once per load and once per analytics-update for the panel and the chart together", async () => {
    render(<Analytics />);
    await screen.findByText("Total Return", {}, { timeout: 5000 });
    await screen.findByText("Balance & Trading Analytics");
    await waitFor(() => expect(bridge.listenerCount("analytics-update")).toBe(2));
    expect(statsCalls()).toBe(1);

    await act(async () => bridge.emit("analytics-update", {}));
    await act(async () => {});
    expect(statsCalls()).toBe(2);
  });
});
