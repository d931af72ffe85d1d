import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { useTradingConfiguration, type GlobalTradingConfig } from "./useTradingConfiguration";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// Only the keys these cases read or pass on: the agent's record has all of its
// keys (see ../generated/native.ts), the hook must not depend on that.
const globalConfig = { trading_mode: "simulation", default_amount_sol: 0.1, max_positions: 3 };
const asSent = (config: Record<string, unknown>) => config as unknown as GlobalTradingConfig;

function configuration(overrides: Record<string, unknown> = {}) {
  return {
    global_config: { ...globalConfig, ...overrides },
    active_strategy: "momentum",
    strategy_configs: { momentum: { entry_threshold: 70, custom_params: {} } },
  };
}

async function loaded() {
  const hook = renderHook(() => useTradingConfiguration());
  await waitFor(() => expect(hook.result.current.isReady).toBe(true));
  return hook;
}

describe("useTradingConfiguration", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.reset();
    bridge.answer("get_trading_configuration", () => configuration());
    bridge.answer("list_available_strategies", ["momentum", "breakout"]);
  });

  it("loads the configuration with the strategy list and derives its members", async () => {
    const { result } = await loaded();
    expect(result.current.config?.available_strategies).toEqual(["momentum", "breakout"]);
    expect(result.current.activeStrategy).toBe("momentum");
    expect(result.current.currentStrategyConfig).toEqual({ entry_threshold: 70, custom_params: {} });
    expect(result.current.isAutoTradingEnabled).toBe(false);
  });

  it("starts no second request pair while a load runs, and answers what it holds", async () => {
    const pending = deferred();
    const { result } = await loaded();
    bridge.answer("get_trading_configuration", () => pending.promise);
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = result.current.loadConfiguration();
      second = result.current.loadConfiguration();
    });
    await expect(second).resolves.toMatchObject({ active_strategy: "momentum" });
    expect(bridge.callsOf("get_trading_configuration")).toHaveLength(2);
    expect(bridge.callsOf("list_available_strategies")).toHaveLength(2);
    await act(async () => pending.resolve(configuration({ trading_mode: "real" })));
    await first;
    expect(result.current.globalConfig?.trading_mode).toBe("real");
  });

  it("a failed load keeps the configuration held before and is not ready", async () => {
    const { result } = await loaded();
    bridge.fail("list_available_strategies", "Failed to list strategies: disk I/O error");
    await act(async () => {
      await expect(result.current.loadConfiguration()).rejects.toBe("Failed to list strategies: disk I/O error");
    });
    expect(result.current.error).toBe("Failed to list strategies: disk I/O error");
    expect(result.current.isReady).toBe(false);
    expect(result.current.activeStrategy).toBe("momentum");
  });

  it("reloads on config-updated", async () => {
    await loaded();
    bridge.answer("get_trading_configuration", () => configuration({ trading_enabled: true }));
    await act(async () => bridge.emit("config-updated", {}));
    expect(bridge.callsOf("get_trading_configuration")).toHaveLength(2);
  });

  it.each([
    [undefined, true],
    [false, true],
    [true, false],
  ])("toggleAutoTrading with trading_enabled %s sends the whole configuration with %s", async (current, sent) => {
    bridge.answer("get_trading_configuration", () => configuration(current === undefined ? {} : { trading_enabled: current }));
    bridge.answer("update_global_trading_config", null);
    const { result } = await loaded();
    let answer: unknown;
    await act(async () => {
      answer = await result.current.toggleAutoTrading();
    });
    expect(answer).toBe(sent);
    expect(bridge.callsOf("update_global_trading_config")).toEqual([{ config: { ...globalConfig, trading_enabled: sent } }]);
    expect(bridge.callsOf("get_trading_configuration")).toHaveLength(2);
  });

  it("resetStrategyToDefaults stores the defaults the agent answers and holds them", async () => {
    const { result } = await loaded();
    const defaults = { entry_threshold: 45, custom_params: { momentum_threshold: 50 } };
    bridge.answer("reset_strategy_to_defaults", defaults);
    let answer: unknown;
    await act(async () => {
      answer = await result.current.resetStrategyToDefaults("momentum");
    });
    expect(answer).toEqual(defaults);
    expect(bridge.callsOf("reset_strategy_to_defaults")).toEqual([{ strategyName: "momentum" }]);
    expect(result.current.currentStrategyConfig).toEqual(defaults);
  });

  it("resetStrategyToDefaults passes a refusal on after a fresh reload", async () => {
    const { result } = await loaded();
    bridge.fail("reset_strategy_to_defaults", "Failed to reset strategy config: database is locked");
    bridge.answer("get_trading_configuration", () => ({
      ...configuration(),
      strategy_configs: { momentum: { entry_threshold: 65, custom_params: {} } },
    }));
    await act(async () => {
      await expect(result.current.resetStrategyToDefaults("momentum")).rejects.toBe(
        "Failed to reset strategy config: database is locked",
      );
    });
    expect(result.current.currentStrategyConfig?.entry_threshold).toBe(65);
    expect(console.error).toHaveBeenCalledWith(
      "❌ [Hook] Failed to reset strategy:",
      "Failed to reset strategy config: database is locked",
    );
  });

  it("updates replace the held parts on success and reload on failure", async () => {
    bridge.answer("update_strategy_config", null);
    bridge.answer("set_active_strategy", null);
    bridge.answer("get_strategy_config", { entry_threshold: 55, custom_params: { window: 5 } });
    const { result } = await loaded();

    await act(async () => {
      await result.current.updateStrategyConfig("momentum", { entry_threshold: 80, custom_params: {} });
    });
    expect(bridge.callsOf("update_strategy_config")).toEqual([
      { strategyName: "momentum", config: { entry_threshold: 80, custom_params: {} } },
    ]);
    expect(result.current.currentStrategyConfig?.entry_threshold).toBe(80);

    await act(async () => {
      await expect(result.current.setActiveStrategy("breakout")).resolves.toEqual({
        entry_threshold: 55,
        custom_params: { window: 5 },
      });
    });
    expect(result.current.activeStrategy).toBe("breakout");
    expect(result.current.currentStrategyConfig?.entry_threshold).toBe(55);

    bridge.fail("update_global_trading_config", "Cannot switch trading mode while trades are open");
    const loadsBefore = bridge.callsOf("get_trading_configuration").length;
    await act(async () => {
      await expect(result.current.updateGlobalConfig(asSent({ ...globalConfig, trading_mode: "real" }))).rejects.toBe(
        "Cannot switch trading mode while trades are open",
      );
    });
    expect(bridge.callsOf("get_trading_configuration")).toHaveLength(loadsBefore + 1);
    expect(result.current.globalConfig?.trading_mode).toBe("simulation");
  });
});
