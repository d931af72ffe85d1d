import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../components/errorText";
import { invoke } from "../../ipc";
import { TIMED_OUT, withTimeout } from "./timeouts";
import s from "./MacdConfig.module.css";

export type MacdPeriods = { fast_period: number; slow_period: number; signal_period: number };

export type MacdConfigProps = {
  onConfigChange?: (periods: MacdPeriods) => void;
  className?: string;
};

export const MACD_DEFAULTS: MacdPeriods = { fast_period: 12, slow_period: 26, signal_period: 9 };
export const LOAD_TIMEOUT_MS = 15_000;
export const SAVE_TIMEOUT_MS = 30_000;
export const MESSAGE_LIFETIME_MS = 3_000;

type Message = { text: string; type: "success" | "error" };

type Row = { key: keyof MacdPeriods; label: string; note: string; min: number; max: number };

const ROWS: Row[] = [
  { key: "fast_period", label: "Fast Period (EMA)", note: "Smaller = more reactive", min: 1, max: 50 },
  { key: "slow_period", label: "Slow Period (EMA)", note: "Larger = more stable", min: 2, max: 200 },
  { key: "signal_period", label: "Signal Period", note: "Signal smoothing", min: 1, max: 100 },
];

// The periods a load answered; a period missing from the answer keeps the one shown.
function periodsFrom(answer: unknown, current: MacdPeriods): MacdPeriods {
  const record = (answer ?? {}) as Record<string, unknown>;
  const pick = (key: keyof MacdPeriods) => (typeof record[key] === "number" ? (record[key] as number) : current[key]);
  return { fast_period: pick("fast_period"), slow_period: pick("slow_period"), signal_period: pick("signal_period") };
}

// Each period brought inside the limits its input shows.
function clampPeriods(periods: MacdPeriods): MacdPeriods {
  const next = { ...periods };
  for (const row of ROWS) next[row.key] = Math.min(row.max, Math.max(row.min, periods[row.key]));
  return next;
}

// The MACD periods of the MACD-score strategy. They are stored on their own
// (update_macd_config), apart from the strategy's parameters; the owner hears
// of a save through onConfigChange, and the charts through the window event
// "macd-config-changed".
export function MacdConfig({ onConfigChange, className = "" }: MacdConfigProps) {
  const [periods, setPeriods] = useState<MacdPeriods>(MACD_DEFAULTS);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const mounted = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  // A message clears 3 s after it is set; a later message does not extend an earlier one's time.
  const show = useCallback((type: Message["type"], text: string) => {
    if (!mounted.current) return;
    setMessage({ type, text });
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setMessage(null);
    }, MESSAGE_LIFETIME_MS);
    timers.current.add(timer);
  }, []);

  useEffect(() => {
    let active = true;
    setLoading(true);
    withTimeout(invoke<unknown>("get_macd_config"), LOAD_TIMEOUT_MS)
      .then((answer) => {
        if (!active) return;
        if (answer === TIMED_OUT) show("error", "Load operation timed out. Using default values.");
        else setPeriods((current) => periodsFrom(answer, current));
      })
      .catch((failure: unknown) => {
        console.error("Failed to load MACD config:", failure);
        if (active) show("error", "Error loading configuration");
      })
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, [show]);

  const change = (key: keyof MacdPeriods, text: string) => {
    const value = parseInt(text, 10);
    if (Number.isNaN(value) || value < 0) return;
    setPeriods((current) => ({ ...current, [key]: value }));
  };

  const save = async () => {
    if (periods.fast_period >= periods.slow_period) {
      show("error", "Fast period must be less than slow period");
      return;
    }
    if (periods.signal_period === 0) {
      show("error", "Signal period must be greater than 0");
      return;
    }
    const sent = clampPeriods(periods);
    setPeriods(sent);
    setSaving(true);
    try {
      const answer = await withTimeout(
        invoke<unknown>("update_macd_config", {
          fastPeriod: sent.fast_period,
          slowPeriod: sent.slow_period,
          signalPeriod: sent.signal_period,
        }),
        SAVE_TIMEOUT_MS,
      );
      if (!mounted.current) return;
      if (answer === TIMED_OUT) {
        show("error", "Save operation timed out. Please try again.");
        return;
      }
      show("success", typeof answer === "string" ? answer : String(answer));
      onConfigChange?.(sent);
      window.dispatchEvent(new CustomEvent("macd-config-changed", { detail: sent }));
    } catch (failure) {
      show("error", errorText(failure));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const reset = () => {
    setPeriods(MACD_DEFAULTS);
    show("success", "Configuration reset to default values");
  };

  const idle = !loading && !saving;
  return (
    <div className={`${s.card} macd-config ${className}`.trim()} data-testid="macd-config">
      <div className={s.header}>
        <h3 className={s.title}>MACD Configuration</h3>
        <p className={s.description}>Parameters for the MACD indicator used in trading strategies</p>
      </div>
      {message && (
        <div className={`${s.message} ${message.type === "success" ? s.success : s.error}`} role="status" data-testid="macd-message">
          {message.text}
        </div>
      )}
      <div className={s.rows}>
        {ROWS.map((row) => (
          <div className={s.row} key={row.key}>
            <label htmlFor={`macd-${row.key}`}>
              <span className={s.label}>{row.label}</span>
              <small className={s.note}>{row.note}</small>
            </label>
            <input
              id={`macd-${row.key}`}
              type="number"
              className={s.input}
              min={row.min}
              max={row.max}
              step={1}
              value={periods[row.key]}
              disabled={!idle}
              onChange={(event) => change(row.key, event.target.value)}
            />
          </div>
        ))}
      </div>
      <div className={s.preview}>
        <span className={s.previewLabel}>Preview:</span>{" "}
        <code data-testid="macd-preview">{`MACD(${periods.fast_period}, ${periods.slow_period}, ${periods.signal_period})`}</code>
      </div>
      <div className={s.actions}>
        <button type="button" className={s.secondary} disabled={!idle} onClick={reset}>
          Reset
        </button>
        <button type="button" className={s.primary} disabled={!idle} onClick={() => void save()}>
          {saving ? "Saving..." : "Save"}
        </button>
      </div>
      <div className={s.info}>
        <strong>ℹ️ Information</strong>
        <ul>
          <li>
            <strong>Fast Period:</strong> Short EMA for reactive signals
          </li>
          <li>
            <strong>Slow Period:</strong> Long EMA for general trend
          </li>
          <li>
            <strong>Signal Period:</strong> Signal line smoothing (DEA)
          </li>
          <li>
            <strong>Optimized default:</strong> 12, 26, 9 (common default for MACD)
          </li>
        </ul>
      </div>
    </div>
  );
}
