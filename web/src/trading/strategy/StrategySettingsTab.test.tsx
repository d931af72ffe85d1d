import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../../testing/fakeBridge";
import { StrategySettingsTab } from "./StrategySettingsTab";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

type Configs = Record<string, { entry_threshold: number | null; custom_params: unknown }>;

// The agent as the tab sees it: its stored strategies, the active one, and the open trades.
let stored: { active: string; configs: Configs };
let openTrades: { id: string; mint: string; symbol: string }[];
let notifications: [string, string][];
let busyChanges: boolean[];

function agent(active: string, configs: Configs) {
  stored = { active, configs: structuredClone(configs) };
  bridge.answer("get_trading_configuration", () => ({
    global_config: { trading_mode: "simulation" },
    active_strategy: stored.active,
    strategy_configs: structuredClone(stored.configs),
  }));
  bridge.answer("list_available_strategies", () => Object.keys(stored.configs));
  bridge.answer("set_active_strategy", ({ strategyName }: Record<string, unknown>) => {
    stored.active = strategyName as string;
    return null;
  });
  bridge.answer("get_strategy_config", ({ strategyName }: Record<string, unknown>) => stored.configs[strategyName as string]);
  bridge.answer("update_strategy_config", ({ strategyName, config }: Record<string, unknown>) => {
    stored.configs[strategyName as string] = config as Configs[string];
    return null;
  });
  bridge.answer("count_open_trades", () => openTrades.length);
  bridge.answer("get_open_trades", () => openTrades);
  bridge.answer("close_trade", ({ mint }: Record<string, unknown>) => {
    const before = openTrades.length;
    openTrades = openTrades.filter((t) => t.mint !== mint);
    if (openTrades.length === before) throw "No open trades found for this mint";
    return before - openTrades.length;
  });
  bridge.answer("get_macd_config", { fast_period: 12, slow_period: 26, signal_period: 9 });
  bridge.answer("update_macd_config", "MACD config updated - tokens will recalculate on next update");
}

// The dialog's side of the tab: one busy flag and the notifications it was given.
function Dialog() {
  const [busy, setBusyState] = useState(false);
  const setBusy = (value: boolean) => {
    busyChanges.push(value);
    setBusyState(value);
  };
  return (
    <StrategySettingsTab busy={busy} setBusy={setBusy} notify={(message, type) => notifications.push([message, type])} />
  );
}

async function shown() {
  const view = render(<Dialog />);
  await waitFor(() => expect(select().value).toBe(stored.active));
  await waitFor(() => expect(bridge.callsOf("count_open_trades").length).toBeGreaterThan(0));
  return view;
}

const select = () => screen.getByTestId("strategy-select") as HTMLSelectElement;
const saveButton = () => screen.getByTestId("save-strategy-settings") as HTMLButtonElement;
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const lastNotification = () => notifications[notifications.length - 1];

// Waits for the dialog to be told something, then lets React draw what came with it.
async function notified(message: string, type: "success" | "error") {
  await waitFor(() => expect(lastNotification()).toEqual([message, type]));
  await act(async () => {});
}

function choose(name: string) {
  fireEvent.change(select(), { target: { value: name } });
}

const CONFIGS: Configs = {
  momentum: { entry_threshold: 45, custom_params: { momentum_threshold: 55 } },
  scalping: { entry_threshold: 35, custom_params: { max_hold_minutes: 12 } },
  bollinger: { entry_threshold: 40, custom_params: { min_market_cap: 9000 } },
};

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  openTrades = [];
  notifications = [];
  busyChanges = [];
  agent("momentum", CONFIGS);
});
afterEach(() => {
  vi.restoreAllMocks();
});

// A sale's signature as the agent names it.
const SALE = "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";

describe("StrategySettingsTab", () => {
  it("lists the strategies with a capital letter, selects the active one and shows its parameters", async () => {
    await shown();
    expect([...select().options].filter((o) => !o.hidden).map((o) => [o.value, o.textContent])).toEqual([
      ["momentum", "Momentum"],
      ["scalping", "Scalping"],
      ["bollinger", "Bollinger"],
    ]);
    expect(input("Momentum Threshold").value).toBe("55");
    expect(screen.getByText("Configure parameters for the active trading strategy")).toBeTruthy();
    expect(screen.queryByTestId("macd-config")).toBeNull();
  });

  it("switches at once when no trade is open", async () => {
    await shown();
    choose("scalping");
    await notified("Switched to scalping strategy", "success");
    expect(bridge.callsOf("set_active_strategy")).toEqual([{ strategyName: "scalping" }]);
    expect(select().value).toBe("scalping");
    expect(input("Max Hold Minutes").value).toBe("12");
    expect(busyChanges).toEqual([true, false]);
  });

  it("asks first while trades are open, keeps the old strategy, and Switch Strategy Only then switches", async () => {
    openTrades = [
      { id: "sim-1", mint: "MintA", symbol: "AAA" },
      { id: "sim-2", mint: "MintB", symbol: "BBB" },
    ];
    await shown();
    choose("scalping");
    const dialog = await screen.findByTestId("open-trades-dialog");
    expect(screen.getByTestId("open-trades-text").textContent).toBe(
      "You have 2 open trades using the current strategy.What would you like to do before switching to scalping?",
    );
    expect(within(dialog).getByText("2 open trades").tagName).toBe("STRONG");
    expect(select().value).toBe("momentum");
    expect(bridge.callsOf("set_active_strategy")).toHaveLength(0);

    fireEvent.click(screen.getByTestId("switch-strategy-only"));
    await notified(
      "Switched to scalping strategy. Existing trades will continue with their original exit rules.",
      "success",
    );
    expect(screen.queryByTestId("open-trades-dialog")).toBeNull();
    expect(select().value).toBe("scalping");
    expect(bridge.callsOf("close_trade")).toHaveLength(0);
  });

  it.each([["open-trades-cancel"], ["open-trades-close"]])("%s closes the dialog and changes nothing", async (button) => {
    openTrades = [{ id: "sim-1", mint: "MintA", symbol: "AAA" }];
    await shown();
    choose("scalping");
    fireEvent.click(await screen.findByTestId(button));
    expect(screen.queryByTestId("open-trades-dialog")).toBeNull();
    await act(async () => {});
    expect(select().value).toBe("momentum");
    expect(bridge.callsOf("set_active_strategy")).toHaveLength(0);
    expect(notifications).toEqual([]);
  });

  it("Close All & Switch closes each open token once through close_trade, then switches", async () => {
    openTrades = [
      { id: "sim-1", mint: "MintA", symbol: "AAA" },
      { id: "sim-2", mint: "MintA", symbol: "AAA" },
      { id: "sim-3", mint: "MintB", symbol: "BBB" },
    ];
    await shown();
    choose("scalping");
    fireEvent.click(await screen.findByTestId("close-all-and-switch"));
    await notified("All open trades closed. Switched to scalping strategy", "success");
    expect(bridge.callsOf("close_trade").map((args) => [args.mint, args.sellPrice, args.sellPriceLegacy, typeof args.timestamp])).toEqual([
      ["MintA", null, null, "number"],
      ["MintB", null, null, "number"],
    ]);
    const order = bridge.calls.map((c) => c.command).filter((c) => c === "close_trade" || c === "set_active_strategy");
    expect(order).toEqual(["close_trade", "close_trade", "set_active_strategy"]);
    expect(select().value).toBe("scalping");
    expect(busyChanges).toEqual([true, false]);
  });

  it("Close All & Switch keeps the strategy and names each token that stayed open", async () => {
    openTrades = [
      { id: "sim-1", mint: "MintA", symbol: "AAA" },
      { id: "sim-2", mint: "MintB", symbol: "BBB" },
      { id: "sim-3", mint: "MintC", symbol: "" },
      { id: "real-4", mint: "MintD", symbol: "DDD" },
    ];
    bridge.answer("close_trade", ({ mint }: Record<string, unknown>) => {
      if (mint === "MintA") throw "Current price not available - trade cannot be closed automatically";
      if (mint === "MintC") return Promise.reject("Swap failed: slippage");
      // Closing: a sale of it is being confirmed on chain, and it closes once the chain tells.
      if (mint === "MintD") return { closing: true, confirming: true, message: `A sale of trade real-4 (${SALE}) is being confirmed` };
      openTrades = openTrades.filter((t) => t.mint !== mint);
      return 1;
    });
    await shown();
    choose("scalping");
    fireEvent.click(await screen.findByTestId("close-all-and-switch"));
    await notified(
      "Failed to close some trades: AAA (Current price not available - trade cannot be closed automatically), " +
        "MintC (Swap failed: slippage)",
      "error",
    );
    expect(bridge.callsOf("close_trade").map((a) => a.mint)).toEqual(["MintA", "MintB", "MintC", "MintD"]);
    expect(bridge.callsOf("set_active_strategy")).toHaveLength(0);
    expect(select().value).toBe("momentum");
    expect(busyChanges).toEqual([true, false]);
  });

  it("Close All & Switch counts a token whose sale is being confirmed as closing, not failed", async () => {
    openTrades = [
      { id: "sim-1", mint: "MintA", symbol: "AAA" },
      { id: "real-2", mint: "MintD", symbol: "DDD" },
    ];
    bridge.answer("close_trade", ({ mint }: Record<string, unknown>) => {
      if (mint === "MintD") return { closing: true, confirming: true, message: `A sale of trade real-2 (${SALE}) is being confirmed` };
      openTrades = openTrades.filter((t) => t.mint !== mint);
      return 1;
    });
    await shown();
    choose("scalping");
    fireEvent.click(await screen.findByTestId("close-all-and-switch"));
    await notified("All open trades closed or closing (Closing once the chain tells: DDD). Switched to scalping strategy", "success");
    expect(select().value).toBe("scalping");
  });

  it("Close All & Switch counts a token its sell engine closed meanwhile as closed", async () => {
    openTrades = [{ id: "sim-1", mint: "MintA", symbol: "AAA" }];
    bridge.answer("close_trade", () => Promise.reject("No open trades found for this mint"));
    await shown();
    choose("scalping");
    fireEvent.click(await screen.findByTestId("close-all-and-switch"));
    await notified("All open trades closed. Switched to scalping strategy", "success");
    expect(select().value).toBe("scalping");
  });

  it("Close All & Switch closes nothing and keeps the strategy when the open trades cannot be listed", async () => {
    openTrades = [{ id: "sim-1", mint: "MintA", symbol: "AAA" }];
    bridge.fail("get_open_trades", "Database not available");
    await shown();
    choose("scalping");
    fireEvent.click(await screen.findByTestId("close-all-and-switch"));
    await notified("Failed to close some trades: Database not available", "error");
    expect(bridge.callsOf("close_trade")).toHaveLength(0);
    expect(bridge.callsOf("set_active_strategy")).toHaveLength(0);
  });

  it("a refused switch says so and the select shows the active strategy again", async () => {
    bridge.fail("set_active_strategy", "Strategy 'scalping' not found");
    await shown();
    choose("scalping");
    await notified("Failed to switch strategy", "error");
    expect(select().value).toBe("momentum");
  });

  it("a switch takes the count as 0 when counting fails", async () => {
    bridge.fail("count_open_trades", "App not initialized");
    await shown();
    choose("scalping");
    await notified("Switched to scalping strategy", "success");
  });

  it("saves the working copy, each number brought inside its field's limits", async () => {
    await shown();
    fireEvent.change(input("Momentum Threshold"), { target: { value: "140" } });
    fireEvent.change(input("Entry Score Threshold (0-100)"), { target: { value: "60" } });
    fireEvent.click(saveButton());
    await notified("Strategy configuration saved successfully", "success");
    expect(bridge.callsOf("update_strategy_config")).toEqual([
      { strategyName: "momentum", config: { entry_threshold: 60, custom_params: { momentum_threshold: 100 } } },
    ]);
    expect(input("Momentum Threshold").value).toBe("100");
  });

  it("a refused save shows the agent's text and the reload replaces the edits", async () => {
    bridge.fail("update_strategy_config", "Invalid strategy config");
    await shown();
    fireEvent.change(input("Momentum Threshold"), { target: { value: "70" } });
    fireEvent.click(saveButton());
    await notified("Failed to save strategy configuration: Invalid strategy config", "error");
    await waitFor(() => expect(input("Momentum Threshold").value).toBe("55"));
  });

  it("disables the select, Reset and Save while busy, and Save reads Saving...", async () => {
    const pending = deferred();
    bridge.answer("update_strategy_config", () => pending.promise);
    await shown();
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().textContent).toContain("Saving..."));
    expect([select().disabled, saveButton().disabled, (screen.getByTestId("strategy-reset") as HTMLButtonElement).disabled]).toEqual([
      true,
      true,
      true,
    ]);
    await act(async () => pending.resolve(null));
    expect(saveButton().textContent).toContain("Save Strategy Settings");
  });

  it("Reset asks the agent, shows the defaults it stored and says so", async () => {
    await shown();
    fireEvent.change(input("Momentum Threshold"), { target: { value: "80" } });
    bridge.answer("reset_strategy_to_defaults", { entry_threshold: 45, custom_params: { momentum_threshold: 50 } });
    fireEvent.click(screen.getByTestId("strategy-reset"));
    await notified("Strategy reset to defaults", "success");
    expect(bridge.callsOf("reset_strategy_to_defaults")).toEqual([{ strategyName: "momentum" }]);
    await waitFor(() => expect(input("Momentum Threshold").value).toBe("50"));
    expect(input("Entry Score Threshold (0-100)").value).toBe("45");
  });

  it("Reset reports a refusal and shows the stored parameters again", async () => {
    await shown();
    fireEvent.change(input("Momentum Threshold"), { target: { value: "80" } });
    bridge.fail("reset_strategy_to_defaults", "Failed to reset strategy config: database is locked");
    const loadsBefore = bridge.callsOf("get_trading_configuration").length;
    fireEvent.click(screen.getByTestId("strategy-reset"));
    await notified("Failed to reset strategy", "error");
    expect(bridge.callsOf("get_trading_configuration").length).toBe(loadsBefore + 1);
    await waitFor(() => expect(input("Momentum Threshold").value).toBe("55"));
  });

  it.each([["bollinger"], ["macd_score"]])("shows the MACD card for %s and keeps a saved MACD in the strategy's next save", async (name) => {
    agent(name, { [name]: { entry_threshold: 40, custom_params: null }, momentum: CONFIGS.momentum });
    const changes: unknown[] = [];
    const onWindow = (event: Event) => changes.push((event as CustomEvent).detail);
    window.addEventListener("macd-config-changed", onWindow);
    try {
      await shown();
      const card = screen.getByTestId("macd-config");
      await waitFor(() => expect(within(card).getByTestId("macd-preview").textContent).toBe("MACD(12, 26, 9)"));
      fireEvent.change(within(card).getByLabelText(/^Fast Period/), { target: { value: "10" } });
      fireEvent.click(within(card).getByRole("button", { name: "Save" }));
      await waitFor(() => expect(changes).toHaveLength(2));
      expect(bridge.callsOf("update_strategy_config")).toHaveLength(0);
      fireEvent.click(saveButton());
      await waitFor(() => expect(bridge.callsOf("update_strategy_config")).toHaveLength(1));
      expect(bridge.callsOf("update_strategy_config")[0]).toEqual({
        strategyName: name,
        config: { entry_threshold: 40, custom_params: { macd_parameters: { fast_period: 10, slow_period: 26, signal_period: 9 } } },
      });
    } finally {
      window.removeEventListener("macd-config-changed", onWindow);
    }
  });

  it("reads the open-trade count once when ready and again at every choice", async () => {
    openTrades = [{ id: "sim-1", mint: "MintA", symbol: "AAA" }];
    await shown();
    expect(bridge.callsOf("count_open_trades")).toHaveLength(1);
    choose("scalping");
    fireEvent.click(await screen.findByTestId("open-trades-cancel"));
    choose("bollinger");
    await screen.findByTestId("open-trades-dialog");
    expect(bridge.callsOf("count_open_trades")).toHaveLength(3);
  });
});
