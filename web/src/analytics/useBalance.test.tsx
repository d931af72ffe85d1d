import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { useBalance } from "./useBalance";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const NOW = 1_765_000_000_000;
const COMPLETE = {
  balanceSol: 12,
  availableSol: 10,
  lockedSol: 2,
  unrealizedPnl: 0.5,
  realizedPnl: 1.5,
  totalTrades: 4,
  openTrades: 1,
  winningTrades: 2,
  losingTrades: 1,
  winRate: 66.7,
  mode: "real",
  timestamp: 1000,
};

beforeEach(() => {
  bridge.reset();
  vi.spyOn(Date, "now").mockReturnValue(NOW);
  bridge.answer("get_complete_state", COMPLETE);
});
afterEach(() => vi.restoreAllMocks());

async function loaded() {
  const hook = renderHook(() => useBalance());
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  return hook;
}

const emit = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));

describe("useBalance", () => {
  it("starts loading and takes the full answer by its camelCase keys", async () => {
    const hook = renderHook(() => useBalance());
    expect(hook.result.current).toMatchObject({ loading: true, balanceSol: 0, mode: "simulation", isSimulation: true });
    await waitFor(() => expect(hook.result.current.loading).toBe(false));
    expect(hook.result.current).toMatchObject({
      balanceSol: 12,
      availableSol: 10,
      lockedSol: 2,
      totalPnl: 2,
      openTrades: 1,
      mode: "real",
      isReal: true,
      isSimulation: false,
      timestamp: 1000,
      error: null,
    });
  });

  it("a full answer without fields reads 0, simulation and the current time", async () => {
    bridge.answer("get_complete_state", {});
    const { result } = await loaded();
    expect(result.current).toMatchObject({ balanceSol: 0, lockedSol: 0, mode: "simulation", timestamp: NOW });
  });

  it("a failed full refresh keeps the values and sets the error", async () => {
    const { result } = await loaded();
    bridge.fail("get_complete_state", "database busy");
    await act(() => result.current.refresh());
    expect(result.current).toMatchObject({ balanceSol: 12, error: "database busy", loading: false });
  });

  it.each(["balance-should-refresh", "balance-initialized", "new-trade", "trade-closed", "config-updated"])(
    "%s asks for the whole state again",
    async (event) => {
      await loaded();
      expect(bridge.callsOf("get_complete_state")).toHaveLength(1);
      await emit(event, null);
      expect(bridge.callsOf("get_complete_state")).toHaveLength(2);
    },
  );

  it("balance-updated replaces the figures it carries, zero included, and keeps the others", async () => {
    const { result } = await loaded();
    await emit("balance-updated", { available_sol: 3, open_trades: 0, mode: "simulation", timestamp: 77 });
    expect(result.current).toMatchObject({ balanceSol: 12, availableSol: 3, lockedSol: 2, realizedPnl: 1.5, openTrades: 0, mode: "simulation", timestamp: 77 });
    expect(bridge.callsOf("get_complete_state")).toHaveLength(1);
  });

  it("balance-updated without figures (the ledger's) keeps the record and reads the state again", async () => {
    const { result } = await loaded();
    bridge.answer("get_complete_state", { ...COMPLETE, availableSol: 9, timestamp: 2000 });
    await emit("balance-updated", { timestamp: 88, wallet_id: "default" });
    expect(result.current).toMatchObject({ balanceSol: 12, lockedSol: 2, mode: "real" });
    await waitFor(() => expect(result.current.availableSol).toBe(9));
    expect(bridge.callsOf("get_complete_state")).toHaveLength(2);
    expect(result.current).toMatchObject({ balanceSol: 12, mode: "real", timestamp: 2000 });
  });

  // After a real buy the agent sends the wallet's SOL as the chain reads it
  // (its "balance_sol" and "sol"): the Total is that plus the open positions,
  // which only the agent's next answer holds, so the Total never shows the
  // wallet's SOL alone.
  it.each(["rpc_after_buy", "rpc_after_manual_buy"])(
    "balance-updated with the wallet's SOL after a real buy (%s) keeps the Total and reads the state again",
    async (source) => {
      const { result } = await loaded();
      const answer = deferred();
      bridge.answer("get_complete_state", () => answer.promise);
      await emit("balance-updated", { balance_sol: 9.495, sol: 9.495, source, mode: "real", timestamp: 90 });
      expect(result.current).toMatchObject({ balanceSol: 12, lockedSol: 2, availableSol: 10 });
      expect(bridge.callsOf("get_complete_state")).toHaveLength(2);
      await act(async () => answer.resolve({ ...COMPLETE, balanceSol: 11.995, availableSol: 9.495, lockedSol: 2.5, timestamp: 3000 }));
      expect(result.current).toMatchObject({ balanceSol: 11.995, availableSol: 9.495, lockedSol: 2.5 });
    },
  );

  it("realtime-balance-update replaces present fields, zero included, and keeps absent ones", async () => {
    const { result } = await loaded();
    await emit("realtime-balance-update", { total_sol: 11, locked_sol: 0, open_trades: 0, realized_pnl_sol: 0.25, trading_mode: "simulation" });
    expect(result.current).toMatchObject({
      balanceSol: 11,
      lockedSol: 0,
      openTrades: 0,
      realizedPnl: 0.25,
      availableSol: 10,
      unrealizedPnl: 0.5,
      winningTrades: 2,
      mode: "simulation",
      timestamp: NOW,
    });
  });

  it("balance-pnl-update changes only the open P&L (zero included) and the time", async () => {
    const { result } = await loaded();
    await emit("balance-pnl-update", { unrealized_pnl_sol: 0 });
    expect(result.current).toMatchObject({ unrealizedPnl: 0, realizedPnl: 1.5, timestamp: NOW });
    await emit("balance-pnl-update", {});
    expect(result.current.unrealizedPnl).toBe(0);
  });

  it("an event ends loading before the first answer", async () => {
    const pending = deferred();
    bridge.answer("get_complete_state", () => pending.promise);
    const { result } = renderHook(() => useBalance());
    await waitFor(() => expect(bridge.listenerCount("realtime-balance-update")).toBe(1));
    await emit("realtime-balance-update", { total_sol: 1 });
    expect(result.current).toMatchObject({ loading: false, balanceSol: 1 });
  });

  it("removes all eight listeners when its user goes away", async () => {
    const events = ["balance-updated", "realtime-balance-update", "balance-pnl-update", "balance-should-refresh", "balance-initialized", "new-trade", "trade-closed", "config-updated"];
    const hook = await loaded();
    for (const e of events) expect(bridge.listenerCount(e)).toBe(1);
    hook.unmount();
    for (const e of events) expect(bridge.listenerCount(e)).toBe(0);
  });
});
