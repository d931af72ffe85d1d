// The Trading view's records and the texts and figures its rows show: SOL
// amounts, durations, prices, changes, P&L, scores, take-profit steps and the
// page bar's window. Pure functions of the record, so the rows stay thin.

import { solPriceText } from "../format/figures";

export type TradeStatus = "open" | "partial" | "closed";

// One take-profit step of a trade as the agent sends it.
export type TradeStep = {
  id?: string | number | null;
  profit_pct_target?: number | null;
  sell_percentage?: number | null;
  status?: string | null;
  sell_price?: number | null;
  sell_amount_sol?: number | null;
  step_pnl?: number | null;
  step_pnl_pct?: number | null;
  sell_token_amount?: number | null;
  executed_at?: number | null;
};

// A trade as the trade queries and trade events send it: camelCase keys, with
// snake_case spellings beside some of them. Every key but the id may be absent.
export type TradeRecord = {
  id?: string;
  mint?: string;
  symbol?: string | null;
  name?: string | null;
  token_image_url?: string | null;
  amountSOL?: number | null;
  buyPrice?: number | null;
  sellPrice?: number | null;
  currentPrice?: number | null;
  changePct?: number | null;
  maxChangePct?: number | null;
  openDate?: number | null;
  closeDate?: number | null;
  status?: string | null;
  auto?: boolean | null;
  autoSellForbidden?: boolean | null;
  take_profit_mode?: string | null;
  steps?: TradeStep[] | null;
  pnl?: number | null;
  net_pnl?: number | null;
  final_pnl?: number | null;
  total_fees_sol?: number | null;
  total_sold_sol?: number | null;
  original_token_amount?: number | null;
  remaining_token_amount?: number | null;
  comprehensive_score_at_buy?: number | null;
  macd_signal_at_buy?: string | null;
  /** Why the trade's sale cannot go, while it cannot: the agent's plain words, what failed and what to do. */
  saleBlocked?: string | null;
  /** The refusal's or failure's own text beside it. */
  saleBlockedDetail?: string | null;
  /** The signature of a sale of the trade being confirmed on chain, while it is: nothing more is sold until the chain tells. */
  saleConfirming?: string | null;
  /** The user's close waits for the chain's word on a sale of the trade, and the trade then ends closed. */
  closeWaiting?: boolean | null;
  [key: string]: unknown;
};

export const PAGE_SIZE = 50;
export const PLACEHOLDER_IMAGE = "/placeholder-token.svg";

export function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function numberOr(value: unknown, fallback: number): number {
  return isNumber(value) ? value : fallback;
}

export function isLive(status: unknown): boolean {
  return status === "open" || status === "partial";
}

/** Only the trades still open or partly sold. */
export function liveTrades(trades: readonly TradeRecord[]): TradeRecord[] {
  return trades.filter((trade) => isLive(trade.status));
}

/**
 * A SOL amount: 9 decimals below 0.001, 6 below 1, else 4, or the count given;
 * "0.0000" for a missing or non-numeric value.
 */
export function formatSol(value: unknown, decimals?: number): string {
  const amount = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (!isNumber(amount)) return "0.0000";
  if (decimals !== undefined) return amount.toFixed(decimals);
  const size = Math.abs(amount);
  return amount.toFixed(size < 0.001 ? 9 : size < 1 ? 6 : 4);
}

/** "+" before a positive figure; the minus comes with the number. */
export function plusSign(value: number): string {
  return value > 0 ? "+" : "";
}

/** A time stamp in milliseconds; values below 10^12 are seconds. */
export function toMillis(value: unknown): number | null {
  if (!isNumber(value) || value <= 0) return null;
  return value < 1e12 ? value * 1000 : value;
}

/** The time from the open date to the close date, or to `now`, in whole units. */
export function durationText(openDate: unknown, closeDate: unknown, now: number): string {
  const opened = toMillis(openDate);
  if (opened === null) return "-";
  const end = toMillis(closeDate) ?? now;
  const seconds = Math.floor(Math.max(0, end - opened) / 1000);
  const days = Math.floor(seconds / 86_400);
  const hours = Math.floor((seconds % 86_400) / 3_600);
  const minutes = Math.floor((seconds % 3_600) / 60);
  const rest = seconds % 60;
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m ${rest}s`;
  return `${rest}s`;
}

/** A trade's price, in SOL, or "N/A" when it is 0 or missing. */
export function priceText(value: unknown): string {
  return isNumber(value) ? solPriceText(value) : "N/A";
}

/** The price the Current column shows: the first non-zero of current, sell and buy price. */
export function currentPriceOf(trade: TradeRecord): number | null {
  for (const value of [trade.currentPrice, trade.sellPrice, trade.buyPrice]) {
    if (isNumber(value) && value !== 0) return value;
  }
  return null;
}

export function signClass(value: number): "pos" | "neg" | "flat" {
  return value > 0 ? "pos" : value < 0 ? "neg" : "flat";
}

/** A change in percent: sign, two decimals, "%". */
export function percentText(value: unknown): string {
  const n = numberOr(value, 0);
  return `${plusSign(n)}${n.toFixed(2)}%`;
}

export type LivePrice = {
  current_price: number;
  max_change_pct?: number | null;
  comprehensive_score?: number | null;
  macd_signal?: string | null;
};

// Token amounts below this are residue of summing the sales.
const TOKEN_RESIDUE = 0.000000001;

export type TradeMoney = { realized: number; unrealized: number; pnl: number };

/**
 * The money of a live trade at a price, as the agent counts it in every
 * balance and statistic: the amount and every fee booked so far belong to the
 * tokens by count; the part the take-profit steps sold is realised (the steps'
 * SOL less its share), the part still held unrealised (its value at the price
 * less the rest). pnl = realised + unrealised = held tokens × price + the
 * steps' SOL − amount − fees.
 */
export function liveTradeMoney(trade: TradeRecord, price: number): TradeMoney {
  const amount = numberOr(trade.amountSOL ?? trade.amount_sol, 0);
  const buy = numberOr(trade.buyPrice ?? trade.buy_price, 0);
  const fees = numberOr(trade.total_fees_sol, 0);
  const stepsSol = numberOr(trade.total_sold_sol, 0);
  const original = numberOr(trade.original_token_amount, 0);
  const remaining = Math.max(numberOr(trade.remaining_token_amount, 0), 0);
  let sold = 0;
  for (const step of Array.isArray(trade.steps) ? trade.steps : []) {
    if (step?.status !== "executed") continue;
    const sol = numberOr(step.sell_amount_sol, 0);
    const at = numberOr(step.sell_price, 0);
    if (sol !== 0 && at > 0) sold += sol / at;
  }
  let bought = 0;
  if (original > 0) bought = original;
  else if (sold + remaining > 0) bought = sold + remaining;
  else if (amount > 0 && buy > 0) bought = amount / buy;
  let held = bought - sold;
  if (remaining > 0) held = Math.min(held, remaining);
  if (!Number.isFinite(held) || held <= TOKEN_RESIDUE) held = 0;
  const value = isNumber(price) && price > 0 ? held * price : 0;
  const soldShare = stepsSol > 0 && bought > 0 ? Math.min(Math.max((bought - held) / bought, 0), 1) : 0;
  const pnl = value + stepsSol - amount - fees;
  const realized = stepsSol - soldShare * (amount + fees);
  return { realized, unrealized: pnl - realized, pnl };
}

// What a live price makes of a trade: the new change, max change and P&L, or
// nothing when the trade has no buy price to measure against.
export function repricedTrade(trade: TradeRecord, price: number | undefined): TradeRecord | null {
  if (!isNumber(price)) return null;
  const buy = numberOr(trade.buyPrice ?? trade.buy_price, 0);
  if (!(buy > 0)) return null;
  const change = ((price - buy) / buy) * 100;
  const pnl = liveTradeMoney(trade, price).pnl;
  const storedMax = numberOr(trade.maxChangePct ?? trade.max_change_pct, 0);
  const max = Math.max(storedMax, change);
  if (trade.currentPrice === price && trade.changePct === change && trade.maxChangePct === max && trade.pnl === pnl) return null;
  return {
    ...trade,
    currentPrice: price,
    current_price: price,
    changePct: change,
    change_pct: change,
    maxChangePct: max,
    max_change_pct: max,
    pnl,
  };
}

// A trade event's record as a row takes it: the snake_case spellings the row
// may read are set from the camelCase keys.
export function withAliases(record: TradeRecord): TradeRecord {
  return {
    ...record,
    current_price: record.currentPrice,
    change_pct: record.changePct,
    max_change_pct: record.maxChangePct,
    buy_price: record.buyPrice,
    sell_price: record.sellPrice,
    amount_sol: record.amountSOL,
    open_date: record.openDate,
    close_date: record.closeDate,
    auto_sell_forbidden: record.autoSellForbidden,
    image: record.token_image_url,
  };
}

/**
 * The P&L a row shows: for a trade handed over as closed its net P&L (after
 * every fee, as the balance and the win count take it), else the final, else
 * the plain P&L; for other trades the row's own P&L, else the one handed over
 * (the agent stores a live trade's P&L as liveTradeMoney counts it).
 */
export function shownPnl(handed: TradeRecord, copy: TradeRecord): number {
  if (handed.status === "closed") {
    if (copy.net_pnl != null) return numberOr(copy.net_pnl, 0);
    if (copy.final_pnl != null) return numberOr(copy.final_pnl, 0);
    return numberOr(copy.pnl, 0);
  }
  return numberOr(copy.pnl ?? handed.pnl, 0);
}

export type StepsSummary = { steps: TradeStep[]; executed: number; total: number; realized: number };

/** The trade's take-profit steps when it sells in steps, with their tally; else null. */
export function stepsOf(trade: TradeRecord): StepsSummary | null {
  if (trade.take_profit_mode !== "partial_steps" || !Array.isArray(trade.steps) || trade.steps.length === 0) return null;
  let executed = 0;
  let realized = 0;
  for (const step of trade.steps) {
    if (step?.status !== "executed") continue;
    executed += 1;
    realized += numberOr(step.step_pnl, 0);
  }
  return { steps: trade.steps, executed, total: trade.steps.length, realized };
}

/** A step's progress towards its target, in percent of the bar (0..100). */
export function stepProgress(changePct: number, target: unknown): number {
  const goal = numberOr(target, 0);
  if (goal === 0) return changePct >= 0 ? 100 : 0;
  return Math.min(100, Math.max(0, (changePct / goal) * 100));
}

export function scoreText(score: number): string {
  return score === 0 ? "0" : score.toFixed(1);
}

export function scoreColor(score: number): string {
  if (score >= 70) return "#10b981";
  if (score >= 50) return "#f59e0b";
  return "#ef4444";
}

export function macdColor(signal: string): string {
  const s = signal.toLowerCase();
  if (s === "bullish" || s === "strong_bullish") return "#10b981";
  if (s === "bearish" || s === "strong_bearish") return "#ef4444";
  return "#6b7280";
}

export type PageItem = number | "gap-before" | "gap-after";

/**
 * The page buttons of the closed list (0-based pages): all of up to five;
 * else the first, a window around the current page, the last, with a gap
 * marker wherever pages are left out.
 */
export function pageItems(page: number, pages: number): PageItem[] {
  if (pages <= 5) return Array.from({ length: Math.max(0, pages) }, (_, i) => i);
  let start = Math.max(1, page - 1);
  let end = Math.min(pages - 2, page + 1);
  if (page <= 2) end = 3;
  if (page >= pages - 3) start = pages - 4;
  const items: PageItem[] = [0];
  if (start > 1) items.push("gap-before");
  for (let p = start; p <= end; p += 1) items.push(p);
  if (end < pages - 2) items.push("gap-after");
  items.push(pages - 1);
  return items;
}

/** "Showing {from}-{to} of {total} trades" for a page of the closed list. */
export function showingText(page: number, total: number): string {
  const from = page * PAGE_SIZE + 1;
  const to = Math.min((page + 1) * PAGE_SIZE, total);
  return `Showing ${from}-${to} of ${total} trades`;
}

/** The realised sum of executed steps: "+" unless negative, then `formatSol`. */
export function realizedText(realized: number): string {
  return `${realized >= 0 ? "+" : ""}${formatSol(realized)}`;
}
