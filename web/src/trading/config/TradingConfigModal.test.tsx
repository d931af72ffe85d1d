import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../../testing/fakeBridge";
import { LOADED_CONFIG, PASSWORD, PUBLIC_KEY, savedConfigs, scriptAgent, type AgentState } from "./testing/agent";
import { TradingConfigModal } from "./TradingConfigModal";
import { unlockTiming } from "./useTradingValidation";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

const TOS_KEY = `accepted_tos_v1:${PUBLIC_KEY}`;
const TOS_ON_RECORD = () => new Map([[TOS_KEY, '{"accepted":true,"at":1,"public_key":"x"}']]);
const REFUSAL =
  "Cannot switch trading mode while you have 2 open trade(s). Please close all trades and disable trading before switching modes.";

beforeEach(() => {
  bridge.reset();
  unlockTiming.settleMs = 0;
});
afterEach(() => vi.restoreAllMocks());

async function openDialog(agent: Partial<AgentState> = {}, tab?: "Trading Mode" | "Strategy Settings") {
  const state = scriptAgent(agent);
  const onClose = vi.fn();
  render(<TradingConfigModal open onClose={onClose} />);
  await screen.findByRole("tab", { name: /Global Settings/ });
  // The wallet status is loaded beside the configuration.
  await waitFor(() => expect(bridge.callsOf("get_encryption_status").length).toBeGreaterThan(0));
  if (tab) fireEvent.click(screen.getByRole("tab", { name: new RegExp(tab) }));
  return { agent: state, onClose };
}

const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, text: string) => fireEvent.change(input(id), { target: { value: text } });
const modeButton = (mode: "simulation" | "real") => screen.getByTestId(`mode-${mode}`);
const notification = () => screen.getByTestId("config-notification").textContent;
const lastSaved = () => savedConfigs().at(-1);

describe("the dialog frame", () => {
  it("shows nothing while closed", () => {
    scriptAgent();
    render(<TradingConfigModal open={false} onClose={vi.fn()} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the spinner until the configuration is ready, then the three tabs, and counts open trades once", async () => {
    scriptAgent();
    const answer = deferred();
    const script = bridge.answer.bind(bridge);
    const held = structuredClone(LOADED_CONFIG);
    script("get_trading_configuration", () => answer.promise);
    render(<TradingConfigModal open onClose={vi.fn()} />);
    expect(screen.getByText("Loading configuration...")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Trading Configuration" })).toBeTruthy();
    await act(async () => answer.resolve({ global_config: held, active_strategy: "momentum", strategy_configs: {} }));
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent?.trim())).toEqual([
      "Global Settings",
      "Trading Mode",
      "Strategy Settings",
    ]);
    expect(screen.getByText("Global Trading Parameters")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("count_open_trades")).toHaveLength(1));
    bridge.emit("config-updated");
    await waitFor(() => expect(bridge.callsOf("get_trading_configuration")).toHaveLength(2));
    expect(bridge.callsOf("count_open_trades")).toHaveLength(1);
  });

  it("shows a failed load with its text and nothing to edit", async () => {
    scriptAgent();
    bridge.fail("get_trading_configuration", "App not initialized");
    render(<TradingConfigModal open onClose={vi.fn()} />);
    expect(await screen.findByText("Failed to load configuration: App not initialized")).toBeTruthy();
    expect(screen.queryByRole("tab")).toBeNull();
  });

  it("closes from the ✕ button and the overlay, not from a click inside", async () => {
    const { onClose } = await openDialog();
    fireEvent.click(screen.getByText("Global Trading Parameters"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("trading-config-overlay"));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("hands the strategy tab the dialog's busy flag and message line", async () => {
    await openDialog({}, "Strategy Settings");
    expect(document.querySelector(".strategy-settings-tab")).toBeTruthy();
  });
});

describe("the keyboard", () => {
  const focusedIn = (element: HTMLElement) => element.contains(document.activeElement);
  const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey: shift });
  const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

  it("takes focus, keeps Tab inside, brings stray focus back, and closes on Escape", async () => {
    const behind = document.body.appendChild(document.createElement("button"));
    behind.textContent = "Close Trade";
    behind.focus();
    const { onClose } = await openDialog();
    const dialog = screen.getByRole("dialog", { name: "Trading Configuration" });
    expect(focusedIn(dialog)).toBe(true);
    const focusable = [...dialog.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), select:not([disabled])")];
    focusable.at(-1)?.focus();
    tab();
    expect(document.activeElement).toBe(focusable[0]);
    tab(true);
    expect(document.activeElement).toBe(focusable.at(-1));
    // Focus that lands behind the dialog comes back into it, and a Tab from the page's body too.
    behind.focus();
    expect(focusedIn(dialog)).toBe(true);
    (document.activeElement as HTMLElement).blur();
    tab();
    expect(focusedIn(dialog)).toBe(true);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    behind.remove();
  });

  it("gives the keys to the uppermost dialog: Escape dismisses the wallet notice, then closes the settings", async () => {
    const { onClose } = await openDialog({ unlocked: false, tos: TOS_ON_RECORD() }, "Trading Mode");
    fireEvent.click(modeButton("real"));
    const notice = await screen.findByRole("alertdialog");
    expect(focusedIn(notice)).toBe(true);
    tab();
    tab();
    tab();
    expect(focusedIn(notice)).toBe(true);
    escape();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(focusedIn(screen.getByRole("dialog", { name: "Trading Configuration" }))).toBe(true);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("declines the terms on Escape", async () => {
    await openDialog({}, "Trading Mode");
    fireEvent.click(modeButton("real"));
    const terms = await screen.findByRole("dialog", { name: "Terms of Service - Risk Notice" });
    expect(focusedIn(terms)).toBe(true);
    escape();
    expect(await screen.findByText("You must accept the Terms of Service to enable real trading")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Terms of Service - Risk Notice" })).toBeNull();
  });
});

describe("global settings", () => {
  it("sends the whole working copy, brought into the shown limits, with the hidden keys as loaded", async () => {
    await openDialog();
    expect(input("buy_amount_sol").value).toBe("0.25");
    type("buy_amount_sol", "0.005");
    type("max_trades_per_token", "");
    expect(input("max_trades_per_token").value).toBe("1");
    type("stop_loss_pct", "");
    expect(input("stop_loss_pct").value).toBe("0");
    type("max_concurrent_trades", "80");
    type("sell_all_at_pct", "150");
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    expect(await screen.findByText("Configuration saved successfully")).toBeTruthy();
    expect(savedConfigs()).toEqual([
      {
        ...LOADED_CONFIG,
        buy_amount_sol: 0.01,
        max_trades_per_token: 1,
        max_concurrent_trades: 50,
        stop_loss_pct: 1,
        take_profit: { mode: "sell_all", sell_all_at_pct: 150, steps: [{ profit_pct: 0, sell_percentage: 0 }] },
      },
    ]);
    // The form shows what was saved.
    await waitFor(() => expect(input("stop_loss_pct").value).toBe("1"));
  });

  it.each([
    ["-1", "-1"],
    ["", ""],
    ["0", "0"],
  ])("refuses a Buy Amount of %j with a clear error and sends nothing", async (typed, shown) => {
    await openDialog();
    type("buy_amount_sol", typed);
    expect(input("buy_amount_sol").value).toBe(shown);
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    expect(
      await screen.findByText("Failed to save configuration: Buy Amount must be a number of SOL above 0"),
    ).toBeTruthy();
    expect(screen.queryByText("Configuration saved successfully")).toBeNull();
    expect(savedConfigs()).toEqual([]);
  });

  it("shows a spread limit of 0 as the agent's 10 and sends 10", async () => {
    await openDialog({ config: { ...structuredClone(LOADED_CONFIG), max_spread_percentage: 0 } });
    expect(input("max_spread_percentage").value).toBe("10");
    type("max_spread_percentage", "");
    expect(input("max_spread_percentage").value).toBe("10");
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    await screen.findByText("Configuration saved successfully");
    expect(lastSaved()?.max_spread_percentage).toBe(10);
  });

  it("keeps the candle length inside 1..300 as it is typed", async () => {
    await openDialog();
    expect(screen.getByText(/📊 Live mode/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Timeframe Mode (OHLCV)" }));
    expect(screen.getByText(/📈 Timeframe mode/)).toBeTruthy();
    type("timeframe_seconds", "500");
    expect(input("timeframe_seconds").value).toBe("300");
    type("timeframe_seconds", "");
    expect(input("timeframe_seconds").value).toBe("1");
    expect(
      screen.getByText(
        "Each candle represents 1 second of trading activity. Common values: 1s (fast), 5s, 15s, 60s (1 min)",
      ),
    ).toBeTruthy();
    type("timeframe_seconds", "15");
    expect(screen.getByText(/Each candle represents 15 seconds of/)).toBeTruthy();
  });

  it("flips the auto-sell default with its shield icon and the buy-once switch, and saves both", async () => {
    await openDialog();
    const autoSell = screen.getByLabelText(/Manual Trades Auto-Sell \(Default\)/) as HTMLInputElement;
    expect(autoSell.checked).toBe(true);
    expect(document.querySelector('[data-icon="shield"]')).toBeTruthy();
    expect(
      screen.getByText((_, node) =>
        node?.tagName === "SMALL" &&
        node.textContent ===
          "🛡️ ON (): Auto-sell ENABLED on manual trades (respects SL/TP/Trailing). OFF (): Manual close REQUIRED (auto-sell disabled). Shield button on trades allows per-trade override.",
      ),
    ).toBeTruthy();
    fireEvent.click(autoSell);
    expect(document.querySelector('[data-icon="shield-off"]')).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Buy Once Only"));
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    await screen.findByText("Configuration saved successfully");
    expect(lastSaved()).toMatchObject({ manual_trades_auto_sell_enabled: false, buy_once_only: true });
  });

  it("shows the trailing values only while the trailing stop is on", async () => {
    await openDialog();
    expect(screen.getByLabelText("Retrace Trigger (%)")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Trailing Stop Enabled"));
    expect(screen.queryByLabelText("Retrace Trigger (%)")).toBeNull();
    expect(screen.queryByLabelText("Activation Threshold (%)")).toBeNull();
  });

  it("reports a refused save with the agent's text, busy until it answers", async () => {
    const answer = deferred();
    await openDialog();
    bridge.answer("update_global_trading_config", () => answer.promise);
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    const saving = screen.getByRole("button", { name: "Saving..." }) as HTMLButtonElement;
    expect(saving.disabled).toBe(true);
    expect(screen.getByText("Processing...")).toBeTruthy();
    await act(async () => answer.reject("Buy amount must be greater than 0"));
    expect(await screen.findByText("Failed to save configuration: Buy amount must be greater than 0")).toBeTruthy();
    expect(screen.queryByText("Processing...")).toBeNull();
  });
});

describe("the take-profit steps editor", () => {
  const total = () => screen.getByTestId("steps-total").textContent;
  const rows = () => screen.getAllByTestId(/^take-profit-step-/);

  it("edits, adds and removes steps and sends them clamped", async () => {
    await openDialog();
    fireEvent.click(screen.getByRole("button", { name: "Partial Steps" }));
    expect(rows()).toHaveLength(1);
    expect(screen.queryByRole("button", { name: /Remove step/ })).toBeNull();
    type("step-0-profit", "20");
    type("step-0-sell", "40");
    expect(screen.getByText("At +20% profit")).toBeTruthy();
    expect(screen.getByText("Sell 40% of position")).toBeTruthy();
    expect(total()).toBe("Total sell percentage: 40% - 60% will remain");

    const add = screen.getByRole("button", { name: "+ Add Step" }) as HTMLButtonElement;
    fireEvent.click(add);
    fireEvent.click(add);
    type("step-1-sell", "30");
    type("step-2-profit", "100");
    type("step-2-sell", "30");
    expect(total()).toBe("Total sell percentage: 100%");
    expect(add.disabled).toBe(true);
    type("step-2-sell", "50");
    expect(total()).toBe("Total sell percentage: 120% - Exceeds 100%!");

    fireEvent.click(screen.getByRole("button", { name: "Remove step 3" }));
    expect(rows()).toHaveLength(2);
    expect(add.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    await screen.findByText("Configuration saved successfully");
    expect(lastSaved()?.take_profit).toEqual({
      mode: "partial_steps",
      sell_all_at_pct: 80,
      steps: [
        { profit_pct: 20, sell_percentage: 40 },
        { profit_pct: 1, sell_percentage: 30 },
      ],
    });
  });

  it("selects a step value that still reads 0 when focused", async () => {
    await openDialog();
    fireEvent.click(screen.getByRole("button", { name: "Partial Steps" }));
    const field = input("step-0-profit");
    const select = vi.spyOn(field, "select");
    fireEvent.focus(field);
    expect(select).toHaveBeenCalledTimes(1);
    type("step-0-profit", "5");
    fireEvent.click(field);
    expect(select).toHaveBeenCalledTimes(1);
  });
});

describe("the trading mode tab", () => {
  it("saves Trading Enabled at once and reloads; Save Trading Settings sends what Save Global Settings sends", async () => {
    await openDialog({}, "Trading Mode");
    expect(screen.getByText("Safe mode - no real trades executed")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Trading Enabled"));
    expect(await screen.findByText("Trading disabled")).toBeTruthy();
    expect(lastSaved()).toEqual({ ...LOADED_CONFIG, take_profit: { ...LOADED_CONFIG.take_profit, steps: [{ profit_pct: 0, sell_percentage: 0 }] }, trading_enabled: false });
    const loads = bridge.callsOf("get_trading_configuration").length;
    expect(loads).toBeGreaterThanOrEqual(2);

    fireEvent.click(screen.getByRole("button", { name: "Save Trading Settings" }));
    await waitFor(() => expect(savedConfigs()).toHaveLength(2));
    fireEvent.click(screen.getByRole("tab", { name: /Global Settings/ }));
    fireEvent.click(screen.getByRole("button", { name: "Save Global Settings" }));
    await waitFor(() => expect(savedConfigs()).toHaveLength(3));
    expect(savedConfigs()[2]).toEqual(savedConfigs()[1]);
  });

  it("reports a failed Trading Enabled save and shows the stored state again", async () => {
    await openDialog({ refuseSave: "Failed to save config: disk full" }, "Trading Mode");
    fireEvent.click(screen.getByLabelText("Trading Enabled"));
    expect(await screen.findByText("Failed to update trading status")).toBeTruthy();
    await waitFor(() => expect((screen.getByLabelText("Trading Enabled") as HTMLInputElement).checked).toBe(true));
  });
});

describe("switching to real trading", () => {
  it.each([
    ["the wallet is unlocked", () => undefined],
    ["the lock query fails (the stored wallet decides)", () => bridge.fail("check_wallet_unlock_status", "boom")],
  ])("saves at once with the terms on record when %s", async (_what, tweak) => {
    await openDialog({ tos: TOS_ON_RECORD() }, "Trading Mode");
    tweak();
    fireEvent.click(modeButton("real"));
    expect(await screen.findByText("Switched to real trading mode (trading enabled)")).toBeTruthy();
    expect(lastSaved()?.trading_mode).toBe("real");
    expect(bridge.callsOf("get_config")).toEqual([{ key: TOS_KEY }]);
    expect(modeButton("real").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("mode-hint").textContent).toBe("⚠️ Real money trading - be careful!");
  });

  it("with a locked wallet asks for the password, stays on a wrong one and saves real after the right one", async () => {
    await openDialog({ unlocked: false, tos: TOS_ON_RECORD() }, "Trading Mode");
    fireEvent.click(modeButton("real"));
    const notice = await screen.findByRole("alertdialog");
    expect(within(notice).getByText("Wallet is locked. Please enter your password to unlock it.")).toBeTruthy();
    expect(savedConfigs()).toEqual([]);
    fireEvent.click(within(notice).getByRole("button", { name: "Unlock Wallet" }));

    const dialog = screen.getByRole("dialog", { name: "Unlock Wallet for Trading" });
    expect(within(dialog).getByText("Enter your wallet password to unlock trading session:")).toBeTruthy();
    const field = within(dialog).getByPlaceholderText("Enter password...");
    fireEvent.change(field, { target: { value: "wrong" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlock" }));
    expect(await within(dialog).findByText("Failed to unlock wallet")).toBeTruthy();

    fireEvent.change(field, { target: { value: PASSWORD } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlock" }));
    expect(await screen.findByText("✅ Real trading enabled!")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Unlock Wallet for Trading" })).toBeNull();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.callsOf("unlock_wallet_for_trading")).toEqual([{ password: "wrong" }, { password: PASSWORD }]);
    expect(lastSaved()?.trading_mode).toBe("real");
  });

  it("after an unlock puts the mode back to simulation when the save is refused", async () => {
    const { agent } = await openDialog({ unlocked: false, tos: TOS_ON_RECORD() }, "Trading Mode");
    fireEvent.click(modeButton("real"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Unlock Wallet" }));
    agent.refuseSave = REFUSAL;
    fireEvent.change(screen.getByPlaceholderText("Enter password..."), { target: { value: PASSWORD } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    expect(await screen.findByText(`Failed to enable real trading: ${REFUSAL}`)).toBeTruthy();
    expect(modeButton("simulation").getAttribute("aria-pressed")).toBe("true");
  });

  it("after an unlock without a terms record opens the terms, and accepting saves real", async () => {
    const { agent } = await openDialog({ unlocked: false }, "Trading Mode");
    fireEvent.click(modeButton("real"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Unlock Wallet" }));
    fireEvent.change(screen.getByPlaceholderText("Enter password..."), { target: { value: PASSWORD } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    const terms = await screen.findByRole("dialog", { name: "Terms of Service - Risk Notice" });
    expect(savedConfigs()).toEqual([]);
    fireEvent.click(within(terms).getByRole("button", { name: "I Accept - Enable Real Trading" }));
    expect(await screen.findByText("Terms accepted - Real trading mode enabled")).toBeTruthy();
    expect(agent.tos.has(TOS_KEY)).toBe(true);
    expect(agent.config.trading_mode).toBe("real");
  });

  // The agent reports a wallet that was never stored as not unlocked: the set-up
  // comes first, never a password prompt for a wallet that does not exist.
  it.each([true, false])("without a stored wallet (unlock status %s) offers Configure Wallet, which opens the Settings page", async (unlocked) => {
    const { agent } = await openDialog({ hasWallet: false, unlocked, tos: TOS_ON_RECORD() }, "Trading Mode");
    const navigation = vi.fn();
    window.addEventListener("vexarin:navigation:request", navigation);
    try {
      fireEvent.click(modeButton("real"));
      const notice = await screen.findByRole("alertdialog");
      expect(within(notice).getByText("No wallet configured. Please set up your wallet in Settings.")).toBeTruthy();
      fireEvent.click(within(notice).getByRole("button", { name: "Configure Wallet" }));
      expect(navigation).toHaveBeenCalledTimes(1);
      expect((navigation.mock.calls[0][0] as CustomEvent).detail).toEqual({ view: "settings", section: "wallet" });
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(savedConfigs()).toEqual([]);
    } finally {
      window.removeEventListener("vexarin:navigation:request", navigation);
    }

    // The wallet panel says it stored a wallet: the dialog knows it at once.
    agent.hasWallet = true;
    act(() => void window.dispatchEvent(new Event("wallet-configured")));
    await waitFor(() => expect(bridge.callsOf("get_encryption_status")).toHaveLength(2));
    fireEvent.click(modeButton("real"));
    if (unlocked) {
      expect(await screen.findByText("Switched to real trading mode (trading enabled)")).toBeTruthy();
    } else {
      // Stored now, but locked: its password comes next.
      const locked = await screen.findByRole("alertdialog");
      expect(within(locked).getByText("Wallet is locked. Please enter your password to unlock it.")).toBeTruthy();
    }
  });

  it("without a terms record opens the terms; declining leaves simulation", async () => {
    await openDialog({}, "Trading Mode");
    fireEvent.click(modeButton("real"));
    const terms = await screen.findByRole("dialog", { name: "Terms of Service - Risk Notice" });
    expect(within(terms).getByText(/VEXARIN – RISK NOTICE & USER RESPONSIBILITY AGREEMENT/)).toBeTruthy();
    fireEvent.click(within(terms).getByRole("button", { name: "Decline" }));
    expect(await screen.findByText("You must accept the Terms of Service to enable real trading")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Terms of Service - Risk Notice" })).toBeNull();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(savedConfigs()).toEqual([]);
    expect(bridge.callsOf("update_config")).toEqual([]);
    expect(modeButton("simulation").getAttribute("aria-pressed")).toBe("true");
  });

  it("stores the acceptance under the wallet's own key, then saves real", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_765_000_000_123);
    const other = new Map([["accepted_tos_v1:AnotherWallet111", '{"accepted":true}']]);
    await openDialog({ tos: other }, "Trading Mode");
    fireEvent.click(modeButton("real"));
    fireEvent.click(await screen.findByRole("button", { name: "I Accept - Enable Real Trading" }));
    expect(await screen.findByText("Terms accepted - Real trading mode enabled")).toBeTruthy();
    expect(bridge.callsOf("update_config")).toEqual([
      { key: TOS_KEY, value: `{"accepted":true,"at":1765000000123,"public_key":"${PUBLIC_KEY}"}` },
    ]);
    expect(lastSaved()?.trading_mode).toBe("real");
    expect(screen.queryByRole("dialog", { name: "Terms of Service - Risk Notice" })).toBeNull();
  });

  it.each([
    ["the record cannot be stored", { refuseTosStore: "Failed to update config: disk I/O error" }, "Failed to persist TOS acceptance"],
    ["the agent refuses the mode after the record", { refuseSave: REFUSAL }, REFUSAL],
  ])("reports when %s and stays in simulation", async (_what, agentState, shown) => {
    await openDialog(agentState, "Trading Mode");
    fireEvent.click(modeButton("real"));
    fireEvent.click(await screen.findByRole("button", { name: "I Accept - Enable Real Trading" }));
    await waitFor(() => expect(notification()).toBe(shown));
    expect(modeButton("simulation").getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the agent's refusal under the mode buttons and in the message line", async () => {
    await openDialog({ tos: TOS_ON_RECORD(), refuseSave: REFUSAL }, "Trading Mode");
    fireEvent.click(modeButton("real"));
    await waitFor(() => expect(screen.getByTestId("mode-hint").textContent).toBe(`❌ ${REFUSAL}`));
    expect(notification()).toBe(REFUSAL);
    expect(modeButton("simulation").getAttribute("aria-pressed")).toBe("true");
  });
});

describe("switching back to simulation", () => {
  const real = { ...structuredClone(LOADED_CONFIG), trading_mode: "real" };

  it("saves simulation and shows the platform fee only while real", async () => {
    await openDialog({ config: real }, "Trading Mode");
    expect(await screen.findByText("Your Vexarin Trading Fees")).toBeTruthy();
    fireEvent.click(modeButton("simulation"));
    expect(await screen.findByText("Switched to simulation mode (saved to database)")).toBeTruthy();
    expect(lastSaved()?.trading_mode).toBe("simulation");
    expect(screen.queryByText("Your Vexarin Trading Fees")).toBeNull();
  });

  it("names the refusal and keeps real", async () => {
    await openDialog({ config: real, refuseSave: REFUSAL }, "Trading Mode");
    await waitFor(() => expect(modeButton("real").getAttribute("aria-pressed")).toBe("true"));
    fireEvent.click(modeButton("simulation"));
    await waitFor(() => expect(screen.getByTestId("mode-hint").textContent).toBe(`❌ ${REFUSAL}`));
    expect(modeButton("real").getAttribute("aria-pressed")).toBe("true");
  });

  it("does nothing for the mode already shown", async () => {
    await openDialog({}, "Trading Mode");
    fireEvent.click(modeButton("simulation"));
    expect(savedConfigs()).toEqual([]);
  });
});

describe("the strategy tab inside the dialog", () => {
  const STRATEGIES = {
    momentum: { entry_threshold: 45, custom_params: { momentum_threshold: 55 } },
    scalping: { entry_threshold: 35, custom_params: { max_hold_minutes: 12 } },
  };

  // The dialog over an agent with two stored strategies and `openTrades` open trades.
  async function openWithStrategies(openTrades: number) {
    scriptAgent();
    let active = "momentum";
    const stored = structuredClone(STRATEGIES) as Record<string, unknown>;
    bridge
      .answer("get_trading_configuration", () => ({
        global_config: structuredClone(LOADED_CONFIG),
        active_strategy: active,
        strategy_configs: structuredClone(stored),
      }))
      .answer("list_available_strategies", () => Object.keys(stored))
      .answer("count_open_trades", () => openTrades)
      .answer("set_active_strategy", ({ strategyName }: Record<string, unknown>) => {
        active = String(strategyName);
        return null;
      })
      .answer("get_strategy_config", ({ strategyName }: Record<string, unknown>) => stored[String(strategyName)])
      .answer("update_strategy_config", ({ strategyName, config }: Record<string, unknown>) => {
        stored[String(strategyName)] = config;
        return null;
      });
    render(<TradingConfigModal open onClose={vi.fn()} />);
    fireEvent.click(await screen.findByRole("tab", { name: /Strategy Settings/ }));
    await waitFor(() => expect((screen.getByLabelText("Momentum Threshold") as HTMLInputElement).value).toBe("55"));
    await waitFor(() => expect(bridge.callsOf("count_open_trades").length).toBeGreaterThan(1));
  }
  const threshold = () => screen.getByLabelText("Momentum Threshold") as HTMLInputElement;
  const select = () => screen.getByTestId("strategy-select") as HTMLSelectElement;
  const showTab = (name: string) => fireEvent.click(screen.getByRole("tab", { name: new RegExp(name) }));

  it("keeps an unsaved strategy edit across tab switches, as it keeps a global one, and saves it", async () => {
    await openWithStrategies(0);
    fireEvent.change(threshold(), { target: { value: "70" } });
    showTab("Global Settings");
    type("buy_amount_sol", "0.5");
    expect(screen.queryByRole("heading", { name: "Strategy Configuration" })).toBeNull();
    showTab("Trading Mode");
    showTab("Strategy Settings");
    expect(threshold().value).toBe("70");
    showTab("Global Settings");
    expect(input("buy_amount_sol").value).toBe("0.5");
    showTab("Strategy Settings");
    fireEvent.click(screen.getByTestId("save-strategy-settings"));
    expect(await screen.findByText("Strategy configuration saved successfully")).toBeTruthy();
    expect(bridge.callsOf("update_strategy_config").at(-1)).toMatchObject({
      strategyName: "momentum",
      config: { custom_params: { momentum_threshold: 70 } },
    });
  });

  it.each([
    ["Switch Strategy Only", "switch-strategy-only", "scalping"],
    ["Cancel", "open-trades-cancel", "momentum"],
  ])("gives focus back to the select after the open-trades dialog's %s", async (_what, testId, strategy) => {
    // A browser takes focus away from a control that becomes disabled; jsdom
    // leaves it there (and blurs only what it could focus), so the test does
    // what the browser does.
    const fixup = new MutationObserver(() => {
      const active = document.activeElement;
      if (!(active instanceof HTMLElement) || !active.matches(":disabled")) return;
      active.removeAttribute("disabled");
      active.blur();
      active.setAttribute("disabled", "");
    });
    fixup.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
    try {
      await openWithStrategies(2);
      select().focus();
      fireEvent.change(select(), { target: { value: "scalping" } });
      const dialog = await screen.findByRole("dialog", { name: "Open Trades Detected" });
      fireEvent.click(within(dialog).getByTestId(testId));
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "Open Trades Detected" })).toBeNull());
      await waitFor(() => expect(select().value).toBe(strategy));
      await waitFor(() => expect(select().disabled).toBe(false));
      await act(async () => {});
      expect(document.activeElement).toBe(select());
    } finally {
      fixup.disconnect();
    }
  });
});
