import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../ipc";
import { LoadingSpinner } from "../components/LoadingSpinner";
import type { ChartTrade } from "../charts/markers";
import { ManualBacktestChart } from "./ManualBacktestChart";
import { ageText, backtestConfig, cardValues, DEFAULT_PARAMETERS, type BacktestParameters, type BacktestAnswer } from "./parameters";
import s from "./ManualBacktest.module.css";

// Parameters settle for this long before the page simulates them.
export const SIMULATION_DELAY_MS = 500;

type ActiveStrategyConfig = {
  strategy?: { entry_threshold?: number; custom_params?: Record<string, unknown> | null };
  global?: { stop_loss_pct?: number; take_profit?: { sell_all_at_pct?: number } };
};

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// The parameter panel and the result panel: a simulation follows the
// parameters 500 ms after their last change.
export function ManualBacktest() {
  const [parameters, setParameters] = useState<BacktestParameters>(DEFAULT_PARAMETERS);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [result, setResult] = useState<BacktestAnswer | null>(null);
  const [simulating, setSimulating] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const mounted = useRef(true);
  // The parameter set last sent: the seeded set is simulated at once, and the
  // wait that its arrival restarts must not send it a second time.
  const lastSimulated = useRef<BacktestParameters | null>(null);

  const simulate = useCallback(async (current: BacktestParameters) => {
    lastSimulated.current = current;
    setSimulating(true);
    try {
      const answer = await invoke<BacktestAnswer>("simulate_single_config", { config: backtestConfig(current) });
      if (mounted.current) setResult(answer);
    } catch (failure) {
      console.error("Backtest simulation failed:", failure);
    } finally {
      if (mounted.current) setSimulating(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    (async () => {
      try {
        await invoke("init_optimizer");
        const active = await invoke<ActiveStrategyConfig>("get_active_strategy_config");
        const next: BacktestParameters = {
          ...DEFAULT_PARAMETERS,
          entry_score: numberOr(active.strategy?.entry_threshold, DEFAULT_PARAMETERS.entry_score),
          take_profit_pct: numberOr(active.global?.take_profit?.sell_all_at_pct, 50),
          stop_loss_pct: numberOr(active.global?.stop_loss_pct, DEFAULT_PARAMETERS.stop_loss_pct),
          min_market_cap: numberOr(active.strategy?.custom_params?.min_market_cap, 10000),
        };
        if (!mounted.current) return;
        setParameters(next);
        setLoading(false);
        void simulate(next);
      } catch (failure) {
        console.error("Failed to load strategy configuration:", failure);
        if (mounted.current) {
          setLoadError("Failed to load strategy configuration");
          setLoading(false);
        }
      }
    })();
    return () => {
      mounted.current = false;
    };
  }, [simulate]);

  // Every change restarts the wait; the first wait runs when the page is shown.
  useEffect(() => {
    const timer = setTimeout(() => {
      if (parameters !== lastSimulated.current) void simulate(parameters);
    }, SIMULATION_DELAY_MS);
    return () => clearTimeout(timer);
  }, [parameters, simulate]);

  // The age of the stored trades shown, counted on while the page is open.
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);

  // A new optimiser reads the stored trades anew; the current parameters are
  // then simulated over them.
  const refresh = useCallback(async () => {
    try {
      await invoke("init_optimizer");
    } catch (failure) {
      console.error("Failed to reload the stored trades:", failure);
      return;
    }
    if (mounted.current) await simulate(parameters);
  }, [parameters, simulate]);

  const change = <K extends keyof BacktestParameters>(key: K, value: BacktestParameters[K]) =>
    setParameters((previous) => ({ ...previous, [key]: value }));
  const numberField = (key: "min_market_cap" | "take_profit_pct" | "stop_loss_pct", fallback: number) => (event: React.ChangeEvent<HTMLInputElement>) => {
    const value = Number.parseFloat(event.target.value);
    change(key, Number.isFinite(value) ? value : fallback);
  };
  const selectAll = (event: React.FocusEvent<HTMLInputElement>) => event.target.select();

  if (loading) return <div className={s.notice}>Loading strategy configuration...</div>;
  if (loadError) return <div className={`${s.notice} ${s.error}`}>{loadError}</div>;

  const cards = cardValues(result);
  const trades = (result?.trades ?? []) as ChartTrade[];
  return (
    <div className={s.layout}>
      <section className={s.parameters} aria-label="Strategy Parameters">
        <h3>⚙️ Strategy Parameters</h3>
        <label className={s.field}>
          <span>
            Entry Score Threshold: <strong>{parameters.entry_score.toFixed(1)}</strong>
          </span>
          <input
            type="range"
            min={20}
            max={80}
            step={5}
            value={parameters.entry_score}
            aria-label="Entry Score Threshold"
            onChange={(event) => change("entry_score", Number(event.target.value))}
          />
        </label>
        <label className={s.field}>
          <span>Min Market Cap (USD)</span>
          <input type="number" min={0} max={100000} step={1000} value={parameters.min_market_cap}
            aria-label="Min Market Cap (USD)" onFocus={selectAll} onChange={numberField("min_market_cap", 0)} />
          <small>Minimum market cap for token entry</small>
        </label>
        <label className={s.field}>
          <span>Take Profit (%)</span>
          <input type="number" min={10} max={500} step={10} value={parameters.take_profit_pct}
            aria-label="Take Profit (%)" onFocus={selectAll} onChange={numberField("take_profit_pct", 10)} />
        </label>
        <label className={s.field}>
          <span>Stop Loss (%)</span>
          <input type="number" min={5} max={80} step={5} value={parameters.stop_loss_pct}
            aria-label="Stop Loss (%)" onFocus={selectAll} onChange={numberField("stop_loss_pct", 5)} />
        </label>
        <h4>🚫 Ignore Rules (Flexible Testing)</h4>
        {(
          [
            ["ignore_stop_loss", "Ignore Stop Loss", "Don't exit on stop loss hit"],
            ["ignore_take_profit", "Ignore Take Profit", "Don't exit on take profit hit"],
            ["ignore_trailing_stop", "Ignore Trailing Stop", "Don't use trailing stop logic"],
          ] as const
        ).map(([key, label, hint]) => (
          <label key={key} className={s.check}>
            <input type="checkbox" checked={parameters[key]} onChange={(event) => change(key, event.target.checked)} />
            <span>{label}</span>
            <small>{hint}</small>
          </label>
        ))}
      </section>
      <section className={s.results} aria-label="Results">
        {simulating && (
          <div className={s.overlay}>
            <LoadingSpinner size="small" />
            <span>Simulating...</span>
          </div>
        )}
        <div className={s.cards}>
          {cards.map((card) => (
            <div key={card.label} className={`${s.card} ${s[card.tone]}`} data-testid="backtest-card">
              <span className={s.cardLabel}>{card.label}</span>
              <span className={s.cardValue}>{card.value}</span>
            </div>
          ))}
        </div>
        {typeof result?.history?.loaded_at === "number" && result.history.loaded_at > 0 && (
          <div className={s.dataAge} data-testid="backtest-data-age">
            {`${(result.history.transactions ?? 0).toLocaleString("en-US")} stored trades, read ${ageText(now - result.history.loaded_at)} ago`}
          </div>
        )}
        <h3>📊 Historical Performance</h3>
        <ManualBacktestChart trades={trades} onRefresh={refresh} />
      </section>
    </div>
  );
}
