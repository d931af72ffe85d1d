import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { AnalyticsDashboard } from "./AnalyticsDashboard";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// The canvas chart itself is drawn in the browser tests; here the adapter's
// engine records what it is handed: the drawings of data (with whether each
// opens the chart), apart from the set-up before any data.
type Drawing = { drawn: unknown; opening: boolean };
const engine = vi.hoisted(() => ({ created: 0, setUpEmpty: 0, updates: [] as Drawing[], disposed: 0 }));
vi.mock("./chartEngine", () => ({
  createChartEngine: (_: HTMLElement, _options: unknown, drawn: { points: unknown[] }) => {
    engine.created += 1;
    if (drawn.points.length === 0) engine.setUpEmpty += 1;
    else engine.updates.push({ drawn, opening: true });
    return {
      update: (_o: unknown, d: unknown, opening = false) => engine.updates.push({ drawn: d, opening }),
      dispose: () => (engine.disposed += 1),
    };
  },
}));

const EVOLUTION = [
  { timestamp: 1_700_000_000, portfolio_value: 10, trade_id: "initial" },
  { timestamp: 1_700_000_600, portfolio_value: 10.5, trade_pnl: 0.5, cumulative_pnl: 0.5, trade_id: "t1", mint_address: "M1" },
];
const STATS = { initial_balance_sol: 10, current_balance_sol: 10.5, total_realized_pnl: 0.5, total_unrealized_pnl: 0, portfolio_evolution: EVOLUTION };

beforeEach(() => {
  bridge.reset();
  engine.created = 0;
  engine.setUpEmpty = 0;
  engine.updates = [];
  engine.disposed = 0;
  bridge.answer("get_unified_stats", STATS);
  bridge.answer("get_closed_trades_paginated", { trades: [{ id: "t1", pnl: 0.5, amountSOL: 1 }] });
});
afterEach(() => vi.restoreAllMocks());

// Several answers in a row before the chart shows: more than the default
// second on a machine busy with other suites.
const SLOW = { timeout: 5000 };
const segmentCount = (drawing: Drawing | undefined) => (drawing?.drawn as { segmentColours: string[] }).segmentColours.length;

describe("AnalyticsDashboard", () => {
  it("loads the statistics, then the chart with its closed trades and the four figures", async () => {
    render(<AnalyticsDashboard />);
    expect(screen.getByText("Loading analytics...")).toBeTruthy();
    expect(await screen.findByText("Portfolio Evolution", {}, SLOW)).toBeTruthy();
    await screen.findByText("Current Value", {}, SLOW);
    expect(screen.getByText("Current Value").nextElementSibling?.textContent).toBe("10.500000000 SOL");
    // The curve counts the closed trades; the Total Balance counts the open ones too.
    expect(screen.getByText("Current Value").nextElementSibling?.nextElementSibling?.textContent).toBe("closed trades only");
    expect(screen.getByText("Starting Value").nextElementSibling?.textContent).toBe("10.000000000 SOL");
    expect(screen.getByText("Peak Value").nextElementSibling?.textContent).toBe("10.500000000 SOL");
    expect(screen.getByText("Total Return").nextElementSibling?.textContent).toBe("+5.00%");
    expect(bridge.callsOf("get_closed_trades_paginated")).toEqual([{ page: 0, pageSize: 2000 }]);
    expect(screen.getByText(/^Last updated: /)).toBeTruthy();
    await waitFor(() => expect(engine.updates).toHaveLength(1));
    expect(engine.updates[0].opening).toBe(true);
    expect(segmentCount(engine.updates[0])).toBe(1);
    expect(engine.created).toBe(1);
  });

  it("sets the chart up out of sight while its data load, then opens it with them", async () => {
    const trades = deferred();
    bridge.answer("get_closed_trades_paginated", () => trades.promise);
    render(<AnalyticsDashboard />);
    expect(await screen.findByText("Loading portfolio data...", {}, SLOW)).toBeTruthy();
    await waitFor(() => expect(engine.created).toBe(1));
    expect(engine.setUpEmpty).toBe(1);
    const box = screen.getByTestId("portfolio-chart");
    expect(getComputedStyle(box).visibility).toBe("hidden");
    expect(screen.queryByText("Starting Value")).toBeNull();
    await act(async () => trades.resolve({ trades: [] }));
    await screen.findByText("Starting Value", {}, SLOW);
    expect(screen.queryByText("Loading portfolio data...")).toBeNull();
    expect(getComputedStyle(box).visibility).not.toBe("hidden");
    await waitFor(() => expect(engine.updates).toHaveLength(1));
    expect(engine.updates[0].opening).toBe(true);
    expect(engine.created).toBe(1);
  });

  it("asks for the chart's closed trades beside the statistics, once, and draws when both are in", async () => {
    const stats = deferred();
    bridge.answer("get_unified_stats", () => stats.promise);
    render(<AnalyticsDashboard />);
    await waitFor(() => expect(bridge.callsOf("get_closed_trades_paginated")).toEqual([{ page: 0, pageSize: 2000 }]));
    expect(screen.queryByText("Portfolio Evolution")).toBeNull();
    await act(async () => stats.resolve(STATS));
    await screen.findByText("Starting Value", {}, SLOW);
    await waitFor(() => expect(engine.updates).toHaveLength(1));
    expect(bridge.callsOf("get_closed_trades_paginated")).toHaveLength(1);
  });

  it("shows the error state with the failure's text and loads again on Try Again", async () => {
    bridge.fail("get_unified_stats", "database locked");
    render(<AnalyticsDashboard />);
    expect(await screen.findByText("Error Loading Analytics", {}, SLOW)).toBeTruthy();
    expect(screen.getByText("database locked")).toBeTruthy();
    bridge.answer("get_unified_stats", STATS);
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(await screen.findByText("Portfolio Evolution", {}, SLOW)).toBeTruthy();
  });

  it("a failed chart load draws the fallback line from the overview", async () => {
    bridge.fail("get_closed_trades_paginated", "busy");
    render(<AnalyticsDashboard />);
    await screen.findByText("Total Return", {}, SLOW);
    expect(screen.getByText("Starting Value").nextElementSibling?.textContent).toBe("10.000000000 SOL");
    expect(segmentCount(engine.updates[0])).toBe(1);
  });

  it("reloads the points on analytics-update one at a time; a failed reload keeps the chart", async () => {
    render(<AnalyticsDashboard />);
    await screen.findByText("Total Return", {}, SLOW);
    await waitFor(() => expect(bridge.listenerCount("analytics-update")).toBe(1));
    const statsCalls = bridge.callsOf("get_unified_stats").length;
    const reload = deferred();
    bridge.answer("get_unified_stats", () => reload.promise);
    act(() => {
      for (let i = 0; i < 10; i++) bridge.emit("analytics-update", {});
    });
    expect(bridge.callsOf("get_unified_stats").length).toBe(statsCalls + 1);
    bridge.answer("get_unified_stats", { ...STATS, portfolio_evolution: [...EVOLUTION, { timestamp: 1_700_001_200, portfolio_value: 10.2 }] });
    await act(async () => reload.resolve({ ...STATS, portfolio_evolution: EVOLUTION }));
    await waitFor(() => expect(bridge.callsOf("get_unified_stats").length).toBe(statsCalls + 2));
    await waitFor(() => expect(segmentCount(engine.updates.at(-1))).toBe(2));
    expect(engine.updates.at(-1)?.opening).toBe(false);
    expect(bridge.callsOf("get_closed_trades_paginated")).toHaveLength(1);
    expect(engine.created).toBe(1);

    bridge.fail("get_unified_stats", "busy");
    const updates = engine.updates.length;
    await act(async () => bridge.emit("analytics-update", {}));
    await act(async () => {});
    expect(engine.updates.length).toBe(updates);
    expect(screen.getByText("Current Value").nextElementSibling?.textContent).toBe("10.200000000 SOL");
  });

  it("drops the chart with its listener when the view goes away", async () => {
    const view = render(<AnalyticsDashboard />);
    await screen.findByText("Total Return", {}, SLOW);
    await waitFor(() => expect(bridge.listenerCount("analytics-update")).toBe(1));
    view.unmount();
    expect(engine.disposed).toBe(1);
    expect(bridge.listenerCount("analytics-update")).toBe(0);
  });
});
