import { act, fireEvent, render, screen } from "@testing-library/react";
import toast from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { SessionError } from "../sessionError";
import { App } from "./App";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// The radar store and the wizard have their own tests: here they are stand-ins
// the frame can be driven through.
const radar = vi.hoisted(() => {
  const listeners = new Set<() => void>();
  let state = { initialized: false, dbTokens: 0, dbTransactions: 0 };
  return {
    get: () => state,
    set(next: Partial<typeof state>) {
      state = { ...state, ...next };
      for (const l of listeners) l();
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
});
vi.mock("../radar/TokensProvider", async () => {
  const React = await import("react");
  return {
    TokensProvider: ({ children }: { children: React.ReactNode }) => children,
    useWorkspaceStatus: () => React.useSyncExternalStore(radar.subscribe, radar.get),
  };
});
vi.mock("../radar/Dashboard", () => ({ Dashboard: () => <div data-testid="radar-table" /> }));
vi.mock("../setup/SetupWizard", () => ({
  SetupWizard: ({ onComplete }: { onComplete: () => void }) => (
    <button data-testid="setup-wizard" onClick={() => onComplete()}>
      finish setup
    </button>
  ),
}));

const realConfig = { trading_mode: "real", trading_enabled: true, buy_amount_sol: 0.25, max_open_positions: 4 };

async function start() {
  render(<App />);
  await act(async () => {});
}

const flush = () => act(async () => {});

describe("start-up flow", () => {
  beforeEach(() => {
    bridge.reset();
    radar.set({ initialized: false, dbTokens: 0, dbTransactions: 0 });
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answer("start_automatic_cleanup", null);
    bridge.answer("check_setup_needed", false);
    bridge.answer("get_trading_configuration", { global_config: { trading_mode: "simulation" } });
  });
  afterEach(() => vi.useRealTimers());

  it("shows the configuration check until the agent answers", async () => {
    const answer = deferred<boolean>();
    bridge.answer("check_setup_needed", () => answer.promise);
    await start();
    expect(screen.getByText("Checking Configuration")).toBeTruthy();
    expect(screen.getByText("Verifying Vexarin setup...")).toBeTruthy();
    await act(async () => answer.resolve(false));
    expect(screen.queryByText("Checking Configuration")).toBeNull();
    expect(screen.getByTestId("initialization-screen")).toBeTruthy();
  });

  it.each([
    ["used", "This link was already used"],
    ["missing", "This window has no session with Vexarin"],
    ["expired", "Vexarin was restarted"],
  ] as const)("a page without a session (%s) says so instead of offering the wizard", async (problem, title) => {
    bridge.fail("check_setup_needed", new SessionError(problem, "no session"));
    await start();
    expect(screen.getByTestId("session-problem").dataset.problem).toBe(problem);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(/prints a new line/)).toBeTruthy();
    expect(screen.queryByTestId("setup-wizard")).toBeNull();
    expect(screen.queryByTestId("initialization-screen")).toBeNull();
  });

  it.each([
    ["setup is needed", (b: typeof bridge) => b.answer("check_setup_needed", true)],
    ["the check fails", (b: typeof bridge) => b.fail("check_setup_needed", "App not initialized")],
  ])("shows the wizard when %s, then the initialisation screen after it", async (_when, script) => {
    script(bridge);
    await start();
    expect(screen.getByTestId("setup-wizard")).toBeTruthy();
    expect(screen.queryByTestId("initialization-screen")).toBeNull();
    expect(bridge.callsOf("get_trading_configuration")).toHaveLength(0);
    await act(async () => screen.getByTestId("setup-wizard").click());
    expect(screen.getByTestId("initialization-screen")).toBeTruthy();
    expect(bridge.callsOf("get_trading_configuration")).toHaveLength(1);
  });

  it("follows the radar's initialisation flag both ways between the initialisation screen and the frame", async () => {
    await start();
    expect(screen.getByTestId("initialization-screen")).toBeTruthy();
    act(() => radar.set({ initialized: true, dbTokens: 1500, dbTransactions: 2_345_678 }));
    expect(screen.getByRole("button", { name: "Real-time token discovery and tracking" })).toBeTruthy();
    expect(screen.getByTestId("radar-table")).toBeTruthy();
    expect(screen.getByTestId("sidebar-token-count").textContent).toBe("1.5K");
    act(() => radar.set({ initialized: false }));
    expect(screen.getByTestId("initialization-screen")).toBeTruthy();
  });
});

describe("start-up unlock", () => {
  afterEach(() => act(() => toast.remove()));
  beforeEach(() => {
    bridge.reset();
    radar.set({ initialized: false });
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answer("start_automatic_cleanup", null);
    bridge.answer("check_setup_needed", false);
    bridge.answer("get_trading_configuration", { global_config: realConfig, active_strategy: "momentum" });
    bridge.answer("check_wallet_unlock_status", { needs_unlock: true, is_unlocked: false });
  });

  const prompt = () => screen.queryByRole("dialog", { name: "🔓 Unlock Wallet for Real Trading" });
  const banner = () => screen.queryByText("Real mode — wallet locked");

  it.each([
    ["simulation mode", { global_config: { trading_mode: "simulation" } }, { needs_unlock: true }, false],
    ["real mode with an unlocked wallet", { global_config: realConfig }, { needs_unlock: false }, true],
    ["real mode without needs_unlock", { global_config: realConfig }, {}, true],
  ])("opens no prompt in %s", async (_case, configuration, status, asksStatus) => {
    bridge.answer("get_trading_configuration", configuration);
    bridge.answer("check_wallet_unlock_status", status);
    await start();
    expect(prompt()).toBeNull();
    expect(bridge.callsOf("check_wallet_unlock_status")).toHaveLength(asksStatus ? 1 : 0);
  });

  it("asks for the password above the initialisation screen and closes on a good one", async () => {
    bridge.answer("unlock_wallet_for_trading", ({ password }: Record<string, unknown>) =>
      password === "right" ? null : Promise.reject("Invalid password"),
    );
    await start();
    expect(prompt()).toBeTruthy();
    expect(screen.getByText("Your app is in real trading mode. Please enter your wallet password to unlock it:")).toBeTruthy();
    expect(screen.getByTestId("initialization-screen")).toBeTruthy();

    const field = screen.getByPlaceholderText("Enter password...");
    fireEvent.change(field, { target: { value: "wrong" } });
    await act(async () => screen.getByRole("button", { name: "Unlock" }).click());
    expect(screen.getByRole("alert").textContent).toBe("Failed to unlock wallet");
    expect(prompt()).toBeTruthy();

    fireEvent.change(field, { target: { value: "right" } });
    await act(async () => screen.getByRole("button", { name: "Unlock" }).click());
    expect(bridge.callsOf("unlock_wallet_for_trading")).toEqual([{ password: "wrong" }, { password: "right" }]);
    expect(prompt()).toBeNull();
  });

  it("cancelling sends the whole global configuration switched to simulation", async () => {
    bridge.answer("update_global_trading_config", null);
    await start();
    await act(async () => screen.getByRole("button", { name: "Cancel" }).click());
    expect(prompt()).toBeNull();
    expect(bridge.callsOf("update_global_trading_config")).toEqual([{ config: { ...realConfig, trading_mode: "simulation" } }]);
    expect(banner()).toBeNull();
  });

  it("a refused switch shows the refusal and keeps a banner offering the unlock until the mode leaves real", async () => {
    bridge.fail("update_global_trading_config", "Cannot switch trading mode while 2 trade(s) are open");
    await start();
    await act(async () => screen.getByRole("button", { name: "Cancel" }).click());
    await flush();
    expect(
      await screen.findByText("Failed to switch to simulation mode: Cannot switch trading mode while 2 trade(s) are open"),
    ).toBeTruthy();
    expect(banner()).toBeTruthy();

    await act(async () => screen.getByRole("button", { name: "Unlock Wallet" }).click());
    expect(prompt()).toBeTruthy();
    await act(async () => screen.getByRole("button", { name: "Cancel" }).click());
    await flush();
    expect(banner()).toBeTruthy();

    await act(async () => bridge.emit("config-updated", { trading_mode: "real" }));
    expect(banner()).toBeTruthy();
    await act(async () => bridge.emit("trading-mode-changed", { old_mode: "real", new_mode: "simulation" }));
    expect(banner()).toBeNull();
  });

  it("the banner goes once the wallet is unlocked through it", async () => {
    bridge.fail("update_global_trading_config", "Cannot switch trading mode while 1 trade(s) are open");
    bridge.answer("unlock_wallet_for_trading", null);
    await start();
    await act(async () => screen.getByRole("button", { name: "Cancel" }).click());
    await flush();
    await act(async () => screen.getByRole("button", { name: "Unlock Wallet" }).click());
    fireEvent.change(screen.getByPlaceholderText("Enter password..."), { target: { value: "pw" } });
    await act(async () => screen.getByRole("button", { name: "Unlock" }).click());
    expect(prompt()).toBeNull();
    expect(banner()).toBeNull();
  });
});

describe("startup cleanup", () => {
  beforeEach(() => {
    bridge.reset();
    radar.set({ initialized: false });
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answer("check_setup_needed", false);
    bridge.answer("get_trading_configuration", { global_config: { trading_mode: "simulation" } });
  });

  it("listens for refreshes only after the cleanup service answered", async () => {
    const started = deferred();
    bridge.answer("start_automatic_cleanup", () => started.promise);
    bridge.answer("unified_cleanup", null);
    await start();
    await act(async () => bridge.emit("cache-refreshed"));
    expect(bridge.callsOf("unified_cleanup")).toHaveLength(0);
    await act(async () => started.resolve(null));
    await act(async () => bridge.emit("cache-refreshed"));
    expect(bridge.callsOf("unified_cleanup")).toEqual([
      { minScore: 25, maxPriceDrop: -30, maxInactiveMinutes: 1, minAgeMinutes: 2 },
    ]);
  });

  it("keeps listening after a failed cleanup and stops after a successful one", async () => {
    bridge.fail("start_automatic_cleanup", "Database pool not available");
    let attempts = 0;
    bridge.answer("unified_cleanup", () => (++attempts === 1 ? Promise.reject("database is locked") : null));
    await start();
    for (let i = 0; i < 4; ++i) await act(async () => bridge.emit("cache-refreshed"));
    expect(attempts).toBe(2);
    expect(bridge.listenerCount("cache-refreshed")).toBe(0);
    expect(console.error).toHaveBeenCalledWith("Failed to start automatic cleanup:", "Database pool not available");
  });
});

describe("initialisation screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    bridge.reset();
    radar.set({ initialized: false });
    bridge.answer("start_automatic_cleanup", null);
    bridge.answer("check_setup_needed", false);
    bridge.answer("get_trading_configuration", { global_config: { trading_mode: "simulation" } });
  });
  afterEach(() => vi.useRealTimers());

  const advance = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
  const progress = () => screen.getByRole("progressbar").getAttribute("aria-valuenow");

  it("declares itself ready after five silent seconds, then stays at the last step", async () => {
    await start();
    expect(screen.getByText("Loading Database")).toBeTruthy();
    expect(screen.getByText("Connecting to token database...")).toBeTruthy();
    expect(progress()).toBe("25");
    await advance(4999);
    expect(screen.queryByText("System Ready!")).toBeNull();
    await advance(1);
    expect(screen.getByText("System Ready!")).toBeTruthy();
    expect(screen.getByText(/Successfully loaded 0 tokens/).textContent).toContain("Top score: 0.0");
    expect(screen.getByText("Ready for trading!")).toBeTruthy();
    await advance(499);
    expect(screen.getByText("System Ready!")).toBeTruthy();
    await advance(1);
    expect(screen.queryByText("System Ready!")).toBeNull();
    expect(screen.getByText("Ready to Trade")).toBeTruthy();
    expect(screen.getByText("Vexarin V2 is ready!")).toBeTruthy();
    expect(progress()).toBe("100");
    await advance(60_000);
    expect(screen.getByTestId("initialization-screen")).toBeTruthy();
  });

  it("shows the cache's progress and its result", async () => {
    await start();
    await act(async () =>
      bridge.emit("cache-init-progress", { current: 3, total: 10, percentage: 30, mint: "Mint1", symbol: "BONK" }),
    );
    expect(screen.getByText("Processing Tokens")).toBeTruthy();
    expect(screen.getByText("Analysing token 3/10")).toBeTruthy();
    expect(screen.getByText("Processing comprehensive scores...")).toBeTruthy();
    expect(progress()).toBe("30");
    await advance(10_000);
    expect(screen.queryByText("System Ready!")).toBeNull();

    await act(async () => bridge.emit("cache-init-complete", { successfully_loaded: 42, top_score: 87.25 }));
    expect(screen.getByText(/Successfully loaded 42 tokens/).textContent).toContain("Top score: 87.3");
    await advance(500);
    expect(screen.getByText("Ready to Trade")).toBeTruthy();
    expect(progress()).toBe("100");
  });

  it("a refused subscription declares readiness after three seconds for a second and a half", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.refuseListen("cache-init-complete");
    await start();
    await advance(2999);
    expect(screen.queryByText("System Ready!")).toBeNull();
    await advance(1);
    expect(screen.getByText("System Ready!")).toBeTruthy();
    await advance(1499);
    expect(screen.getByText("System Ready!")).toBeTruthy();
    await advance(1);
    expect(screen.getByText("Ready to Trade")).toBeTruthy();
  });
});
