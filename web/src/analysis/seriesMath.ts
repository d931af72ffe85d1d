// The two series of the Live Charts chart as pure functions of their inputs:
// candles from the agent's answers (chart data, stored trades) and from its
// events ("transaction-update", "candle-closed"). Every function takes the
// current time as an argument, so the cut-offs are testable, and returns a
// new list instead of changing the one it was given (the kit keeps the list
// it was handed at its last reset).
//
//   LIVE_KEEP          the live series keeps its newest 10,000 points
//   OHLCV_KEEP         the OHLCV series keeps its newest 200 candles after an update
//   OHLCV_LATE_MS      an update whose candle ended longer ago than this is dropped
import type { KLineData, Period } from "klinecharts";

export const LIVE_KEEP = 10_000;
export const OHLCV_KEEP = 200;
export const OHLCV_LATE_MS = 600_000;
export const CHART_DATA_LIMIT = 10_000;

export type Candle = KLineData & { extendData?: { score: number; rsi_value?: number | null } };

// One candle of get_chart_data's `data`.
export type ChartPoint = {
  timestamp?: unknown;
  open?: unknown;
  high?: unknown;
  low?: unknown;
  close?: unknown;
  volume?: unknown;
  comprehensive_score?: unknown;
  rsi_value?: unknown;
};

// A "transaction-update" payload.
export type TradeTick = {
  mint?: unknown;
  price?: unknown;
  sol_amount?: unknown;
  timestamp_ms?: unknown;
  timestamp?: unknown;
  comprehensive_score?: unknown;
  rsi_value?: unknown;
};

export type CandleClosed = { mint?: unknown; rsi_value?: unknown; comprehensive_score?: unknown };

// A number from a number or a numeric text; 0 for anything else.
export function numberOr0(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" ? Number.parseFloat(value) : Number.NaN;
  return Number.isFinite(n) ? n : 0;
}

const numeric = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// A number that carries information: numeric and not 0, else null.
function setOrNull(value: unknown): number | null {
  return numeric(value) && value !== 0 ? value : null;
}

// Unix milliseconds from a native time: seconds below 10^12 are scaled up;
// a time of 0 or less, or none, is "now".
export function normalizeTime(value: unknown, now: number): number {
  const n = numberOr0(value);
  if (n <= 0) return now;
  if (n < 1e12) return Math.floor(n * 1000);
  return Math.floor(n);
}

// A trade's own time: its milliseconds, else its seconds.
function tickTime(tick: TradeTick, now: number): number {
  const ms = tick.timestamp_ms;
  return normalizeTime(ms !== undefined && ms !== null && numberOr0(ms) > 0 ? ms : tick.timestamp, now);
}

const byTime = (a: KLineData, b: KLineData) => a.timestamp - b.timestamp;

function isSorted(list: readonly KLineData[]): boolean {
  for (let i = 1; i < list.length; i += 1) if (list[i - 1].timestamp > list[i].timestamp) return false;
  return true;
}

// ---- loads -------------------------------------------------------------------

// get_chart_data's candles, ascending by time.
export function ohlcvCandles(points: readonly ChartPoint[], now: number): Candle[] {
  const candles = points.map(
    (p): Candle => ({
      timestamp: normalizeTime(p.timestamp, now),
      open: numberOr0(p.open),
      high: numberOr0(p.high),
      low: numberOr0(p.low),
      close: numberOr0(p.close),
      volume: numberOr0(p.volume),
      extendData: { score: numberOr0(p.comprehensive_score), rsi_value: numeric(p.rsi_value) ? p.rsi_value : null },
    }),
  );
  return isSorted(candles) ? candles : candles.sort(byTime);
}

// The live chart's load (get_live_chart_points): the newest stored trades,
// oldest first, in four columns of equal length.
export type LivePoints = {
  timestamp_ms?: unknown;
  price?: unknown;
  sol_amount?: unknown;
  comprehensive_score?: unknown;
};

const column = (value: unknown): readonly unknown[] => (Array.isArray(value) ? value : []);

// One flat point per stored trade, oldest first, at most LIVE_KEEP; built
// straight from the columns, in one pass.
export function liveCandles(points: LivePoints | null | undefined, now: number): Candle[] {
  const times = column(points?.timestamp_ms);
  const prices = column(points?.price);
  const volumes = column(points?.sol_amount);
  const scores = column(points?.comprehensive_score);
  const candles: Candle[] = new Array(times.length);
  for (let i = 0; i < times.length; i += 1) {
    const price = numberOr0(prices[i]);
    candles[i] = {
      timestamp: normalizeTime(times[i], now),
      open: price,
      high: price,
      low: price,
      close: price,
      volume: numberOr0(volumes[i]),
      extendData: { score: numberOr0(scores[i]) },
    };
  }
  const sorted = isSorted(candles) ? candles : candles.sort(byTime);
  return sorted.length > LIVE_KEEP ? sorted.slice(sorted.length - LIVE_KEEP) : sorted;
}

// ---- updates -----------------------------------------------------------------

// Index of the candle starting at `time`, searched from the newest end
// (where updates land); -1 when there is none.
function indexAt(series: readonly KLineData[], time: number): number {
  for (let i = series.length - 1; i >= 0; i -= 1) {
    const at = series[i].timestamp;
    if (at === time) return i;
    if (at < time) return -1;
  }
  return -1;
}

// Puts `candle` in order: appended when it is the newest, else sorted in.
function withCandle(series: readonly Candle[], candle: Candle): Candle[] {
  const next = series.slice();
  next.push(candle);
  if (next.length > 1 && next[next.length - 2].timestamp > candle.timestamp) next.sort(byTime);
  return next;
}

function scoreOf(candle: KLineData | undefined): number | null {
  const score = (candle?.extendData as { score?: unknown } | undefined)?.score;
  return setOrNull(score);
}

function rsiOf(candle: KLineData | undefined): number | null {
  const rsi = (candle?.extendData as { rsi_value?: unknown } | undefined)?.rsi_value;
  return setOrNull(rsi);
}

// A trade on the live series: one point per second; a second trade in the
// same second adds its volume and moves the close.
export function applyLiveTick(series: readonly Candle[], tick: TradeTick, now: number): Candle[] {
  return applyLiveTicks(series, [tick], now);
}

// Trades on the live series, in order, as applyLiveTick one after the other
// would, with one copy of the series instead of one per trade.
export function applyLiveTicks(series: readonly Candle[], ticks: readonly TradeTick[], now: number): Candle[] {
  const next = series.slice();
  for (const tick of ticks) {
    const t = Math.floor(tickTime(tick, now) / 1000) * 1000;
    const p = numberOr0(tick.price);
    const v = numberOr0(tick.sol_amount);
    const s = setOrNull(tick.comprehensive_score);
    const r = setOrNull(tick.rsi_value);
    const i = indexAt(next, t);
    if (i >= 0) {
      const old = next[i];
      next[i] = {
        timestamp: t,
        open: old.open === 0 ? p : old.open,
        high: Math.max(old.high, p),
        low: Math.min(old.low, p),
        close: p,
        volume: (old.volume ?? 0) + v,
        extendData: { score: s ?? scoreOf(old) ?? 0 },
      };
    } else {
      const candle: Candle = { timestamp: t, open: p, high: p, low: p, close: p, volume: v };
      if (s !== null) candle.extendData = { score: s, rsi_value: r };
      else if (r !== null) candle.extendData = { score: 0, rsi_value: r };
      next.push(candle);
      if (next.length > 1 && next[next.length - 2].timestamp > t) next.sort(byTime);
    }
  }
  // One cut at the end: a point cut after one trade is older than the newest
  // LIVE_KEEP points after every later one, so it would go at the end too.
  return next.length > LIVE_KEEP ? next.slice(next.length - LIVE_KEEP) : next;
}

// Seconds of a timeframe text ("5s", "15m", "4h", "1d"); a missing count is
// 1, an unknown unit a minute.
export function timeframeSeconds(timeframe: string): number {
  const match = /^(.*)([smhd])$/.exec(timeframe);
  const unit = { s: 1, m: 60, h: 3600, d: 86400 } as const;
  if (!match) return 60;
  const n = Number.parseInt(match[1], 10);
  return (Number.isFinite(n) && n > 0 ? n : 1) * unit[match[2] as keyof typeof unit];
}

// The kit's period of a timeframe text.
export function periodOf(timeframe: unknown): Period {
  if (typeof timeframe !== "string" || timeframe === "") return { type: "minute", span: 1 };
  const types = { s: "second", m: "minute", h: "hour", d: "day" } as const;
  const type = types[timeframe.slice(-1) as keyof typeof types];
  if (!type) return { type: "minute", span: 1 };
  const n = Number.parseInt(timeframe.slice(0, -1), 10);
  return { type, span: Number.isFinite(n) && n > 0 ? n : 1 };
}

// A trade on the OHLCV series: it opens or updates the candle of its
// timeframe. The update is dropped (null) when that candle ended more than
// ten minutes before `now`; the running candle of a long timeframe keeps
// following its trades.
export function applyOhlcvTick(
  series: readonly Candle[],
  tick: TradeTick,
  timeframe: string,
  now: number,
): { series: Candle[]; candle: Candle } | null {
  const length = timeframeSeconds(timeframe) * 1000;
  const t = tickTime(tick, now);
  const start = Math.floor(t / length) * length;
  if (start + length < now - OHLCV_LATE_MS) return null;
  const p = numberOr0(tick.price);
  const v = numberOr0(tick.sol_amount);
  const s = setOrNull(tick.comprehensive_score);
  const r = setOrNull(tick.rsi_value);
  const i = indexAt(series, start);
  let candle: Candle;
  let next: Candle[];
  if (i >= 0) {
    const old = series[i];
    candle = {
      timestamp: start,
      open: old.open,
      high: Math.max(old.high, p),
      low: Math.min(old.low, p),
      close: p,
      volume: (old.volume ?? 0) + v,
      extendData: { score: s ?? scoreOf(old) ?? 0, rsi_value: r ?? rsiOf(old) },
    };
    next = series.slice();
    next[i] = candle;
  } else {
    candle = { timestamp: start, open: p, high: p, low: p, close: p, volume: v, extendData: { score: s ?? 0, rsi_value: r } };
    next = withCandle(series, candle);
  }
  if (next.length > OHLCV_KEEP) next = next.slice(next.length - OHLCV_KEEP);
  return { series: next, candle };
}

// A closed candle's RSI and score on the newest candle; null when the event
// carries no RSI or there is no candle.
export function applyCandleClosed(series: readonly Candle[], closed: CandleClosed): { series: Candle[]; candle: Candle } | null {
  if (!numeric(closed.rsi_value) || series.length === 0) return null;
  const last = series[series.length - 1];
  const score = numeric(closed.comprehensive_score) ? closed.comprehensive_score : (scoreOf(last) ?? 0);
  const candle: Candle = { ...last, extendData: { score, rsi_value: closed.rsi_value } };
  const next = series.slice();
  next[next.length - 1] = candle;
  return { series: next, candle };
}

// ---- pushes ------------------------------------------------------------------

// At most one push per window: a push inside the window of the previous one
// is refused; the next update carries the current state anyway.
export class PushGate {
  private last: number | null = null;

  constructor(private readonly now: () => number) {}

  /** True (and the push counted) when more than `windowMs` passed since the last push. */
  admit(windowMs: number): boolean {
    const at = this.now();
    if (this.last !== null && at - this.last <= windowMs) return false;
    this.last = at;
    return true;
  }

  reset(): void {
    this.last = null;
  }
}
