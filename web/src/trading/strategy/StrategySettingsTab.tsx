import { useCallback, useEffect, useRef, useState } from "react";
import { RotateCcw, Save, Settings, Target, TrendingUp } from "lucide-react";
import { errorText } from "../../components/errorText";
import { useTradingConfiguration, type StrategyParameters } from "../../components/useTradingConfiguration";
import { invoke } from "../../ipc";
import { closeEveryOpenTrade, closeFailureText, closingText } from "./closeOpenTrades";
import { customParamsOf } from "./genericFields";
import { MacdConfig, type MacdPeriods } from "./MacdConfig";
import { OpenTradesDialog } from "./OpenTradesDialog";
import { StrategyForm } from "./StrategyForm";
import { clampForSave, isMacdScoreStrategy, type Params } from "./strategyFields";
import s from "./StrategySettings.module.css";

export type StrategySettingsTabProps = {
  busy: boolean;
  setBusy: (busy: boolean) => void;
  notify: (message: string, type: "success" | "error") => void;
};

const UNLOADED: Params = { entry_threshold: 0.6, custom_params: {} };

function copyOf(parameters: StrategyParameters): Params {
  return structuredClone(parameters);
}

function displayName(name: string): string {
  return name ? name[0].toUpperCase() + name.slice(1) : name;
}

async function readOpenTradeCount(): Promise<number> {
  try {
    const count = await invoke<unknown>("count_open_trades");
    return typeof count === "number" && count > 0 ? count : 0;
  } catch (failure) {
    console.error("Failed to count open trades:", failure);
    return 0;
  }
}

// The "Strategy Settings" tab of the trading settings dialog: picks the
// active strategy and edits a working copy of its parameters, which reaches
// the agent only through "Save Strategy Settings". The working copy follows
// the configuration the hook holds, so a reload (after any failed operation,
// or when the agent announces a change) replaces unsaved edits.
export function StrategySettingsTab({ busy, setBusy, notify }: StrategySettingsTabProps) {
  const trading = useTradingConfiguration();
  const { activeStrategy, availableStrategies, currentStrategyConfig, isReady, setActiveStrategy } = trading;
  const [working, setWorking] = useState<Params>(UNLOADED);
  const [pending, setPending] = useState<string | null>(null);
  const [openTrades, setOpenTrades] = useState(0);
  const countedOnce = useRef(false);

  // The open-trades dialog was opened from the select: focus goes back there
  // once the dialog has gone and the work it started is done (the select is
  // disabled meanwhile, so the dialog alone cannot give it back).
  const selectRef = useRef<HTMLSelectElement>(null);
  const [refocus, setRefocus] = useState(false);
  useEffect(() => {
    if (!refocus || busy) return;
    setRefocus(false);
    selectRef.current?.focus();
  }, [refocus, busy]);
  const closeDialog = () => {
    setPending(null);
    setRefocus(true);
  };

  useEffect(() => {
    if (currentStrategyConfig) setWorking(copyOf(currentStrategyConfig));
  }, [currentStrategyConfig]);

  useEffect(() => {
    if (!isReady || countedOnce.current) return;
    countedOnce.current = true;
    void readOpenTradeCount().then(setOpenTrades);
  }, [isReady]);

  const switchTo = useCallback(
    async (name: string, successText: string) => {
      try {
        const parameters = await setActiveStrategy(name);
        setWorking(copyOf(parameters));
        notify(successText, "success");
      } catch (failure) {
        console.error("Failed to switch strategy:", failure);
        notify("Failed to switch strategy", "error");
      }
    },
    [notify, setActiveStrategy],
  );

  const choose = async (name: string) => {
    const count = await readOpenTradeCount();
    setOpenTrades(count);
    if (count > 0) {
      setPending(name);
      return;
    }
    setBusy(true);
    try {
      await switchTo(name, `Switched to ${name} strategy`);
    } finally {
      setBusy(false);
    }
  };

  const switchOnly = async () => {
    const name = pending;
    closeDialog();
    if (!name) return;
    setBusy(true);
    try {
      await switchTo(name, `Switched to ${name} strategy. Existing trades will continue with their original exit rules.`);
    } finally {
      setBusy(false);
    }
  };

  // Closes every open token first; the strategy changes only once none is left open.
  const closeAllAndSwitch = async () => {
    const name = pending;
    closeDialog();
    if (!name) return;
    setBusy(true);
    try {
      let outcome;
      try {
        outcome = await closeEveryOpenTrade();
      } catch (failure) {
        notify(`Failed to close some trades: ${errorText(failure)}`, "error");
        return;
      } finally {
        setOpenTrades(await readOpenTradeCount());
      }
      if (outcome.failures.length > 0) {
        notify(closeFailureText(outcome.failures), "error");
        return;
      }
      // Trades closing once the chain tells are no failure: each ends closed.
      const closed =
        outcome.closing.length > 0 ? `All open trades closed or closing (${closingText(outcome.closing)})` : "All open trades closed";
      await switchTo(name, `${closed}. Switched to ${name} strategy`);
    } finally {
      setBusy(false);
    }
  };

  const reset = async () => {
    if (!activeStrategy) return;
    setBusy(true);
    try {
      const parameters = await trading.resetStrategyToDefaults(activeStrategy);
      if (parameters) setWorking(copyOf(parameters));
      notify("Strategy reset to defaults", "success");
    } catch (failure) {
      console.error("Failed to reset strategy:", failure);
      notify("Failed to reset strategy", "error");
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (!activeStrategy) return;
    const parameters = clampForSave(activeStrategy, working);
    setWorking(parameters);
    setBusy(true);
    try {
      await trading.updateStrategyConfig(activeStrategy, parameters);
      notify("Strategy configuration saved successfully", "success");
    } catch (failure) {
      notify(`Failed to save strategy configuration: ${errorText(failure)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  // A saved MACD card goes into the working copy too, to be kept with the strategy on its next save.
  const macdChanged = (periods: MacdPeriods) => {
    const macd_parameters = {
      fast_period: periods.fast_period,
      slow_period: periods.slow_period,
      signal_period: periods.signal_period,
    };
    setWorking((current) => ({ ...current, custom_params: { ...(customParamsOf(current) ?? {}), macd_parameters } }));
    window.dispatchEvent(new CustomEvent("macd-config-changed", { detail: macd_parameters }));
  };

  const names = availableStrategies.filter((name): name is string => typeof name === "string");
  return (
    <div className={`${s.tab} strategy-settings-tab`} data-testid="strategy-settings-tab">
      <div className={s.heading}>
        <h3 className={s.title}>
          <Target size={20} aria-hidden="true" /> Strategy Configuration
        </h3>
        <p className={s.description}>Configure parameters for the active trading strategy</p>
      </div>

      <div className={s.activeRow}>
        <label className={s.activeLabel} htmlFor="active-strategy">
          Active Strategy
        </label>
        <div className={s.activeControls}>
          <select
            ref={selectRef}
            id="active-strategy"
            className={s.select}
            data-testid="strategy-select"
            value={activeStrategy}
            disabled={busy}
            onChange={(event) => void choose(event.target.value)}
          >
            {!names.includes(activeStrategy) && <option value={activeStrategy} hidden />}
            {names.map((name) => (
              <option key={name} value={name}>
                {displayName(name)}
              </option>
            ))}
          </select>
          <button
            type="button"
            className={s.secondaryButton}
            title="Reset to defaults"
            data-testid="strategy-reset"
            disabled={busy || !activeStrategy}
            onClick={() => void reset()}
          >
            <RotateCcw size={16} aria-hidden="true" /> Reset
          </button>
        </div>
      </div>

      {activeStrategy && (
        <>
          <section className={s.section}>
            <h4 className={s.sectionTitle}>
              <Settings size={18} aria-hidden="true" /> Strategy Parameters
            </h4>
            <StrategyForm strategy={activeStrategy} params={working} onChange={setWorking} />
          </section>
          {isMacdScoreStrategy(activeStrategy) && (
            <section className={s.section}>
              <h4 className={s.sectionTitle}>
                <TrendingUp size={18} aria-hidden="true" /> MACD Configuration
              </h4>
              <MacdConfig onConfigChange={macdChanged} />
            </section>
          )}
          <div className={s.actions}>
            <button
              type="button"
              className={s.primaryButton}
              data-testid="save-strategy-settings"
              disabled={busy}
              onClick={() => void save()}
            >
              <Save size={16} aria-hidden="true" /> {busy ? "Saving..." : "Save Strategy Settings"}
            </button>
          </div>
        </>
      )}

      {pending !== null && (
        <OpenTradesDialog
          count={openTrades}
          strategyName={pending}
          onCloseAll={() => void closeAllAndSwitch()}
          onSwitchOnly={() => void switchOnly()}
          onCancel={closeDialog}
        />
      )}
    </div>
  );
}
