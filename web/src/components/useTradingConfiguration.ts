import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { EntryReadiness, GlobalTradingConfig, StrategyParameters } from "../generated/native";
import { invoke } from "../ipc";
import { errorText } from "./errorText";
import { useNativeEvent } from "./useNativeEvent";

export type { GlobalTradingConfig, StrategyParameters };

// What get_trading_configuration answers, with the strategy names beside it.
export type TradingConfiguration = {
  global_config: GlobalTradingConfig;
  active_strategy: string;
  strategy_configs: Record<string, StrategyParameters>;
  available_strategies: unknown[];
  /** Whether the active strategy can buy with the stored data mode (absent when the agent could not tell). */
  entry_readiness?: EntryReadiness;
};

// The trading configuration with its update operations. Each view that uses it
// holds its own copy, loaded when the view starts and again on every
// "config-updated". Every failing update reloads before passing the failure on,
// so the view shows the native state again.
export function useTradingConfiguration() {
  const [config, setConfig] = useState<TradingConfiguration | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const held = useRef<TradingConfiguration | null>(null);
  const inFlight = useRef(false);

  const hold = useCallback((next: TradingConfiguration | null) => {
    held.current = next;
    setConfig(next);
  }, []);

  // Replaces the held parameters of one strategy (and any other top-level keys given).
  const holdStrategy = useCallback(
    (strategyName: string, parameters: StrategyParameters, extra: Partial<TradingConfiguration> = {}) => {
      if (!held.current) return;
      const strategy_configs = { ...held.current.strategy_configs, [strategyName]: parameters };
      hold({ ...held.current, ...extra, strategy_configs });
    },
    [hold],
  );

  const loadConfiguration = useCallback(async (): Promise<TradingConfiguration | null> => {
    if (inFlight.current) return held.current;
    inFlight.current = true;
    setLoading(true);
    setError(null);
    try {
      const [configuration, strategies] = await Promise.all([
        invoke<Omit<TradingConfiguration, "available_strategies">>("get_trading_configuration"),
        invoke<unknown[]>("list_available_strategies"),
      ]);
      const next = { ...configuration, available_strategies: strategies };
      hold(next);
      return next;
    } catch (failure) {
      console.error("Failed to load trading configuration:", failure);
      setError(errorText(failure));
      throw failure;
    } finally {
      inFlight.current = false;
      setLoading(false);
    }
  }, [hold]);

  const reloadQuietly = useCallback(() => loadConfiguration().catch(() => null), [loadConfiguration]);

  // Runs an update; on failure logs it, reloads, and fails with the command's error.
  const guarded = useCallback(
    async <T,>(logText: string, body: () => Promise<T>): Promise<T> => {
      try {
        return await body();
      } catch (failure) {
        console.error(logText, failure);
        await reloadQuietly();
        throw failure;
      }
    },
    [reloadQuietly],
  );

  useEffect(() => {
    void reloadQuietly();
  }, [reloadQuietly]);
  useNativeEvent("config-updated", () => void reloadQuietly());

  const updateGlobalConfig = useCallback(
    (globalConfig: GlobalTradingConfig) =>
      guarded("Failed to update global configuration:", async () => {
        await invoke("update_global_trading_config", { config: globalConfig });
        if (held.current) hold({ ...held.current, global_config: globalConfig });
        return true;
      }),
    [guarded, hold],
  );

  const updateStrategyConfig = useCallback(
    (strategyName: string, parameters: StrategyParameters) =>
      guarded("Failed to update strategy configuration:", async () => {
        await invoke("update_strategy_config", { strategyName, config: parameters });
        holdStrategy(strategyName, parameters);
        return true;
      }),
    [guarded, holdStrategy],
  );

  const setActiveStrategy = useCallback(
    (strategyName: string) =>
      guarded("Failed to set active strategy:", async () => {
        await invoke("set_active_strategy", { strategyName });
        const parameters = await invoke<StrategyParameters>("get_strategy_config", { strategyName });
        holdStrategy(strategyName, parameters, { active_strategy: strategyName });
        return parameters;
      }),
    [guarded, holdStrategy],
  );

  const resetStrategyToDefaults = useCallback(
    (strategyName: string) =>
      guarded("❌ [Hook] Failed to reset strategy:", async () => {
        const parameters = await invoke<StrategyParameters>("reset_strategy_to_defaults", { strategyName });
        holdStrategy(strategyName, parameters);
        return parameters;
      }),
    [guarded, holdStrategy],
  );

  const toggleAutoTrading = useCallback(
    () =>
      guarded("Failed to toggle auto trading:", async () => {
        const current = held.current?.global_config;
        if (!current) throw new Error("The trading configuration is not loaded yet");
        const enabled = !(current.trading_enabled ?? false);
        await invoke("update_global_trading_config", { config: { ...current, trading_enabled: enabled } });
        await reloadQuietly();
        return enabled;
      }),
    [guarded, reloadQuietly],
  );

  return useMemo(() => {
    const globalConfig = config?.global_config ?? null;
    const activeStrategy = config?.active_strategy ?? "";
    return {
      config,
      loading,
      error,
      globalConfig,
      activeStrategy,
      availableStrategies: config?.available_strategies ?? [],
      currentStrategyConfig: (activeStrategy && config?.strategy_configs?.[activeStrategy]) || null,
      isReady: !loading && !error && config !== null,
      isAutoTradingEnabled: globalConfig?.trading_enabled ?? false,
      loadConfiguration,
      updateGlobalConfig,
      updateStrategyConfig,
      setActiveStrategy,
      resetStrategyToDefaults,
      toggleAutoTrading,
    };
  }, [
    config,
    loading,
    error,
    loadConfiguration,
    updateGlobalConfig,
    updateStrategyConfig,
    setActiveStrategy,
    resetStrategyToDefaults,
    toggleAutoTrading,
  ]);
}
