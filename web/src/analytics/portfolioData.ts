// The portfolio chart's data as pure functions: the points from the unified
// statistics (or the fallback line from the overview), the steps and their
// colours, and the tooltip's values (exit reason, duration, token texts).
import { isNumber } from "./format";

export type Overview = {
  initial_balance_sol?: number | null;
  current_balance_sol?: number | null;
  total_realized_pnl?: number | null;
  total_unrealized_pnl?: number | null;
};

export type RawPoint = {
  timestamp?: number | null;
  portfolio_value?: number | null;
  trade_pnl?: number | null;
  cumulative_pnl?: number | null;
  trade_id?: string | null;
  mint_address?: string | null;
  token_symbol?: string | null;
  token_name?: string | null;
  token_image?: string | null;
};

export type PortfolioPoint = {
  timestamp: number;
  value: number;
  trade_pnl: number;
  cumulative_pnl: number;
  trade_id?: string;
  mint_address?: string;
  token_symbol?: string;
  token_name?: string;
  token_image?: string;
};

export type ChartData = {
  points: PortfolioPoint[];
  starting_value: number;
  current_value: number;
  peak_value: number;
  total_return_pct: number;
  /** The values are the balance after the closed trades: the open ones are not in them. */
  closed_only: boolean;
};

export type ClosedTrade = {
  id?: string | number;
  pnl?: number | null;
  amountSOL?: number | null;
  symbol?: string | null;
  name?: string | null;
  image?: string | null;
  token_image_url?: string | null;
  mint?: string | null;
  close_reason?: string | null;
  take_profit_mode?: string | null;
  auto?: boolean | null;
  strategy?: string | null;
  openDate?: number | null;
  open_date?: number | null;
  closeDate?: number | null;
  close_date?: number | null;
};

export const THIRTY_DAYS_MS = 2_592_000_000;
export const PROFIT_COLOUR = "#10B981";
export const LOSS_COLOUR = "#EF4444";
export const NEUTRAL_COLOUR = "#3B82F6";
// A step within a thousandth of a SOL is no move either way.
const STEP_THRESHOLD = 0.001;

/** A time in milliseconds: values above 10^12 already are, others are seconds. */
export function toMilliseconds(time: number): number {
  return time > 1e12 ? time : time * 1000;
}

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);
const num = (value: unknown): number => (isNumber(value) ? value : 0);

function pointOf(raw: RawPoint): PortfolioPoint {
  return {
    timestamp: toMilliseconds(num(raw.timestamp)),
    value: num(raw.portfolio_value),
    trade_pnl: num(raw.trade_pnl),
    cumulative_pnl: num(raw.cumulative_pnl),
    trade_id: text(raw.trade_id),
    mint_address: text(raw.mint_address),
    token_symbol: text(raw.token_symbol),
    token_name: text(raw.token_name),
    token_image: text(raw.token_image),
  };
}

/** The chart data from the statistics' `portfolio_evolution`, or the fallback line from the overview. */
export function buildChartData(evolution: unknown, overview: Overview, now: number): ChartData {
  if (Array.isArray(evolution) && evolution.length > 0) {
    const points = evolution.map((raw) => pointOf((raw ?? {}) as RawPoint));
    const starting = points[0].value || 1;
    const current = points[points.length - 1].value || starting;
    const peak = points.reduce((max, p) => Math.max(max, p.value), -Infinity);
    return {
      points,
      starting_value: starting,
      current_value: current,
      peak_value: peak,
      total_return_pct: ((current - starting) / starting) * 100,
      closed_only: true,
    };
  }
  return fallbackData(overview, now);
}

/** Two points, thirty days ago at the initial balance and now at the current one. */
export function fallbackData(overview: Overview, now: number): ChartData {
  const initial = num(overview.initial_balance_sol) || 10;
  const current = num(overview.current_balance_sol) || initial;
  const realized = num(overview.total_realized_pnl);
  return {
    points: [
      { timestamp: now - THIRTY_DAYS_MS, value: initial, trade_pnl: 0, cumulative_pnl: 0 },
      { timestamp: now, value: current, trade_pnl: realized, cumulative_pnl: realized },
    ],
    starting_value: initial,
    current_value: current,
    peak_value: Math.max(initial, current),
    total_return_pct: initial > 0 ? ((current - initial) / initial) * 100 : 0,
    closed_only: false,
  };
}

/** Whether two chart data draw the same chart (an update that changed nothing is not redrawn). */
export function sameChartData(a: ChartData | null, b: ChartData): boolean {
  if (a === null || a.points.length !== b.points.length) return false;
  for (let i = 0; i < a.points.length; i++) {
    const p = a.points[i];
    const q = b.points[i];
    if (
      p.timestamp !== q.timestamp ||
      p.value !== q.value ||
      p.trade_pnl !== q.trade_pnl ||
      p.cumulative_pnl !== q.cumulative_pnl ||
      p.trade_id !== q.trade_id ||
      p.mint_address !== q.mint_address ||
      p.token_symbol !== q.token_symbol ||
      p.token_name !== q.token_name ||
      p.token_image !== q.token_image
    ) {
      return false;
    }
  }
  return true;
}

export type Kind = "Profit" | "Loss" | "Neutral";

export function kindOfChange(change: number): Kind {
  if (change > STEP_THRESHOLD) return "Profit";
  if (change < -STEP_THRESHOLD) return "Loss";
  return "Neutral";
}

export function colourOf(kind: Kind): string {
  return kind === "Profit" ? PROFIT_COLOUR : kind === "Loss" ? LOSS_COLOUR : NEUTRAL_COLOUR;
}

export type StepPoint = PortfolioPoint & { x: number; y: number; change: number; changePct: number; colour: string };

/** Every point with its step from the previous one and its colour. */
export function stepPoints(points: readonly PortfolioPoint[]): StepPoint[] {
  return points.map((p, i) => {
    const previous = i > 0 ? points[i - 1].value : undefined;
    const change = previous === undefined ? 0 : p.value - previous;
    const changePct = previous === undefined || previous === 0 ? 0 : (change / previous) * 100;
    return { ...p, x: p.timestamp, y: p.value, change, changePct, colour: colourOf(kindOfChange(change)) };
  });
}

export type Segment = { name: string; from: StepPoint; to: StepPoint; colour: string };

/** One segment per pair of neighbours, coloured by the second point's step. */
export function segmentsOf(points: readonly StepPoint[]): Segment[] {
  const segments: Segment[] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const kind = kindOfChange(points[i + 1].change);
    segments.push({ name: `${kind} Segment ${i}`, from: points[i], to: points[i + 1], colour: colourOf(kind) });
  }
  return segments;
}

/** The closed trades in an answer of `get_closed_trades_paginated`. */
export function closedTradesOf(answer: unknown): ClosedTrade[] {
  if (Array.isArray(answer)) return answer as ClosedTrade[];
  const trades = (answer as { trades?: unknown } | null)?.trades;
  return Array.isArray(trades) ? (trades as ClosedTrade[]) : [];
}

export type ExitReason = { reason: string; emoji: string };

export function exitReasonOf(trade: ClosedTrade | undefined): ExitReason {
  if (!trade) return { reason: "Manual Close", emoji: "🔴" };
  const closeReason = text(trade.close_reason);
  if (closeReason) {
    const lower = closeReason.toLowerCase();
    const has = (...words: string[]) => words.some((w) => lower.includes(w));
    let emoji = "🤖";
    if (has("stop loss", "stop_loss")) emoji = "🛑";
    else if (has("take profit", "take_profit")) emoji = "🎯";
    else if (has("trailing")) emoji = "📈";
    else if (has("strategy")) emoji = " ";
    else if (has("manual")) emoji = "👤";
    return { reason: closeReason, emoji };
  }
  let result: ExitReason = { reason: "Manual Close", emoji: "🔴" };
  if (trade.take_profit_mode === "partial_steps") result = { reason: "Take Profit Steps", emoji: "🎯" };
  else if (trade.auto) {
    result = num(trade.pnl) > 0 ? { reason: "Take Profit Hit", emoji: "🎯" } : { reason: "Stop Loss Hit", emoji: "🛑" };
  }
  const strategy = text(trade.strategy);
  if (strategy) result = { reason: `Strategy Exit (${strategy})`, emoji: "🔄" };
  return result;
}

/** The time a trade was open, or undefined without both times. */
export function durationOf(trade: ClosedTrade | undefined): string | undefined {
  if (!trade) return undefined;
  const open = trade.openDate ?? trade.open_date;
  const close = trade.closeDate ?? trade.close_date;
  if (!isNumber(open) || !isNumber(close)) return undefined;
  return durationText(toMilliseconds(close) - toMilliseconds(open));
}

export function durationText(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  if (minutes >= 1) return `${minutes}m`;
  return `${Math.floor(ms / 1000)}s`;
}

/** A token name cut to 25 characters plus "..." when longer. */
export function cutName(name: string): string {
  const chars = Array.from(name);
  return chars.length > 25 ? `${chars.slice(0, 25).join("")}...` : name;
}

export type TokenTexts = { symbol: string; name: string; image?: string; mint?: string };

export function tokenOf(point: PortfolioPoint, trade: ClosedTrade | undefined): TokenTexts {
  return {
    symbol: point.token_symbol ?? text(trade?.symbol) ?? "Unknown",
    name: cutName(point.token_name ?? text(trade?.name) ?? "Unknown Token"),
    image: safeImageUrl(point.token_image ?? text(trade?.image) ?? text(trade?.token_image_url)),
    mint: point.mint_address ?? text(trade?.mint),
  };
}

/** Token images load only from https or data URLs. */
export function safeImageUrl(url: string | undefined): string | undefined {
  if (!url) return undefined;
  const lower = url.trim().toLowerCase();
  return lower.startsWith("https://") || lower.startsWith("data:image/") ? url.trim() : undefined;
}

/** The trade P&L of a point: the trade's own, else the point's. */
export function tradePnlOf(point: PortfolioPoint, trade: ClosedTrade | undefined): number {
  return isNumber(trade?.pnl) ? trade.pnl : point.trade_pnl;
}

/** The trade P&L as a percentage of the amount invested, one decimal. */
export function tradePnlPct(pnl: number, trade: ClosedTrade | undefined): string {
  const amount = trade?.amountSOL;
  if (!isNumber(amount) || amount === 0) return "0.0";
  return ((pnl / amount) * 100).toFixed(1);
}
