// The Live Charts chart's settings as pure functions: its starting mode and
// timeframe from the global trading settings, the timeframe bar, the MACD
// parameters, the ticker text and the auto-fit zoom.

import { isolated } from "../format/isolate";

export type ChartMode = "live" | "ohlcv";

// What the chart reads of the global trading settings.
export type TimeframeSettings = { timeframe_mode?: string | null; timeframe_seconds?: number | null } | null | undefined;

export type TimeframeEntry = { label: string; value: string; seconds: number; custom: boolean };

export const TIMEFRAMES: readonly TimeframeEntry[] = [
  { label: "1m", value: "1m", seconds: 60, custom: false },
  { label: "5m", value: "5m", seconds: 300, custom: false },
  { label: "15m", value: "15m", seconds: 900, custom: false },
  { label: "30m", value: "30m", seconds: 1800, custom: false },
  { label: "1h", value: "1h", seconds: 3600, custom: false },
  { label: "4h", value: "4h", seconds: 14400, custom: false },
  { label: "12h", value: "12h", seconds: 43200, custom: false },
  { label: "1d", value: "1d", seconds: 86400, custom: false },
];

const configuredSeconds = (settings: TimeframeSettings): number => {
  const n = settings?.timeframe_seconds;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 1;
};

// Mode and timeframe as the global settings ask for them.
export function chartSettingsOf(settings: TimeframeSettings): { mode: ChartMode; timeframe: string } {
  if (settings?.timeframe_mode === "live") return { mode: "live", timeframe: "1s" };
  return { mode: "ohlcv", timeframe: `${configuredSeconds(settings)}s` };
}

// The bar's timeframes: the fixed list, plus the configured candle length as
// a custom entry in its place when the agent trades on candles and no listed
// entry has that length.
export function timeframeEntries(settings: TimeframeSettings): TimeframeEntry[] {
  const list = [...TIMEFRAMES];
  if (!settings || settings.timeframe_mode === "live") return list;
  const seconds = configuredSeconds(settings);
  if (list.some((e) => e.seconds === seconds)) return list;
  const custom = { label: `${seconds}s`, value: `${seconds}s`, seconds, custom: true };
  const at = list.findIndex((e) => e.seconds > seconds);
  list.splice(at === -1 ? list.length : at, 0, custom);
  return list;
}

export const DEFAULT_MACD: readonly [number, number, number] = [30, 100, 50];

const periodOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;

// The MACD periods of get_macd_config's answer; each missing or 0 period
// takes its default.
export function macdParameters(answer: unknown): [number, number, number] {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return [
    periodOr(a.fast_period, DEFAULT_MACD[0]),
    periodOr(a.slow_period, DEFAULT_MACD[1]),
    periodOr(a.signal_period, DEFAULT_MACD[2]),
  ];
}

type Named = { symbol?: unknown } | null | undefined;

// The chart's ticker: the first symbol given, else the mint's start.
export function tickerOf(mint: string, ...sources: Named[]): string {
  for (const source of sources) {
    const symbol = source?.symbol;
    if (typeof symbol === "string" && symbol !== "") return isolated(symbol);
  }
  return mint ? mint.slice(0, 8) : "TOKEN";
}

// The zoom that shows about 50 points of a series of n.
export function autoFitFactor(points: number): number {
  return Math.max(0.1, Math.min(1, 50 / points));
}
