// The MACD card's figures: how many trades the token needs before its MACD
// means anything, the values an update carries, and their texts and classes.

import { numberOf } from "./tokenValues";

export const DEFAULT_SLOW = 26;
export const DEFAULT_SIGNAL = 9;
export const DEFAULT_MINIMUM = DEFAULT_SLOW + DEFAULT_SIGNAL;

// slow + signal periods, each with its default when missing or 0.
export function minimumTransactions(config: unknown): number {
  const record = typeof config === "object" && config !== null ? (config as Record<string, unknown>) : {};
  return (numberOf(record.slow_period) || DEFAULT_SLOW) + (numberOf(record.signal_period) || DEFAULT_SIGNAL);
}

export type MacdValues = {
  signal?: string;
  score?: number;
  histogram?: number;
  dif?: number;
  dea?: number;
  velocity?: number;
};

const MACD_KEYS = ["macd_signal", "macd_score", "macd_histogram", "macd_dif", "macd_dea", "macd_velocity"] as const;

function present(record: Record<string, unknown>, key: string): boolean {
  return record[key] !== undefined && record[key] !== null;
}

// The values an update of the token carries, or nothing when it carries none.
export function macdFromUpdate(record: Record<string, unknown>): MacdValues | null {
  if (!MACD_KEYS.some((key) => present(record, key))) return null;
  return {
    signal: typeof record.macd_signal === "string" ? record.macd_signal : undefined,
    score: numberOf(record.macd_score),
    histogram: numberOf(record.macd_histogram),
    dif: numberOf(record.macd_dif),
    dea: numberOf(record.macd_dea),
    velocity: numberOf(record.macd_velocity),
  };
}

export function isCalculating(values: MacdValues): boolean {
  return !values.dif && !values.dea && !values.histogram;
}

export function signalClass(signal: string | undefined): string {
  const text = signal ?? "";
  if (text.includes("Strong Buy")) return "strong-buy";
  if (text.includes("Buy")) return "buy";
  if (text.includes("Strong Sell")) return "strong-sell";
  if (text.includes("Sell")) return "sell";
  return "neutral";
}

export function macdNumber(value: number | undefined): string {
  return (value ?? 0).toFixed(9);
}

export function scoreText(score: number | undefined): string {
  return score === undefined ? "0.00" : `${score.toFixed(2)}%`;
}

export function velocityText(velocity: number | undefined): string {
  if (velocity === undefined) return "0 tx/min";
  const value = velocity >= 1000 ? `${(velocity / 1000).toFixed(1)}k` : velocity.toFixed(0);
  return `${value} tx/min`;
}

export function level(value: number | undefined): "high" | "medium" | "low" {
  const number = value ?? 0;
  return number >= 70 ? "high" : number >= 50 ? "medium" : "low";
}

// The divergence bar: |histogram| × 10^9 percent, at most full.
export function divergenceWidth(histogram: number | undefined): number {
  return Math.min(Math.abs(histogram ?? 0) * 1e9, 100);
}
