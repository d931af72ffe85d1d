// The manual trade form's rules: the trade record a Buy sends, the per-token
// limit, and the summary of the token's open positions.

import type { GlobalTradingConfig } from "../generated/native";
import { liveTradeMoney, type TradeRecord } from "../trading/tradeValues";
import { numberOf } from "./tokenValues";

// An open trade as get_open_trades_for_token answers it (the fields read here).
export type OpenTrade = { id?: unknown; mint?: unknown; buyPrice?: unknown; amountSOL?: unknown; [key: string]: unknown };

export type FormSettings = {
  buyAmountSol: number;
  mode: string;
  autoSellForbidden: boolean;
  maxTradesPerToken: number;
};

// The settings of a manual buy, with their fallbacks where the configuration
// leaves one out (or holds 0).
export function formSettings(global: Partial<GlobalTradingConfig> | null | undefined): FormSettings {
  const amount = numberOf(global?.buy_amount_sol);
  const limit = numberOf(global?.max_trades_per_token);
  const mode = typeof global?.trading_mode === "string" && global.trading_mode !== "" ? global.trading_mode : "simulation";
  const autoSell = global?.manual_trades_auto_sell_enabled;
  return {
    buyAmountSol: amount ? amount : 0.1,
    mode: mode.toLowerCase(),
    autoSellForbidden: autoSell === undefined || autoSell === null ? false : !autoSell,
    maxTradesPerToken: limit ? limit : 1,
  };
}

// The positive price the form may trade at, or nothing.
export function tradablePrice(price: number | null | undefined): number | undefined {
  const value = numberOf(price);
  return value !== undefined && value > 0 ? value : undefined;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// Nine random base-36 characters for a trade id.
export function randomSuffix(random: () => number = Math.random): string {
  let text = "";
  for (let i = 0; i < 9; i++) text += BASE36[Math.min(35, Math.floor(random() * 36))];
  return text;
}

export type TradeInput = {
  mint: string;
  price: number;
  symbol?: string;
  image?: string;
  settings: FormSettings;
  nowMs: number;
  suffix: string;
};

// The record open_manual_trade takes, keys in the agent's order.
export function manualTradeRecord({ mint, price, symbol, image, settings, nowMs, suffix }: TradeInput) {
  return {
    id: `manual-${nowMs}-${suffix}`,
    mint,
    symbol: symbol || "TOKEN",
    name: symbol || "Manual Trade",
    amountSOL: settings.buyAmountSol,
    buyPrice: price,
    sellPrice: null,
    openDate: nowMs,
    closeDate: null,
    status: "open",
    mode: settings.mode,
    signature: null,
    maxChangePct: 0,
    auto: false,
    autoSellForbidden: settings.autoSellForbidden,
    strategy: "manual",
    image: image || null,
    currentPrice: price,
    changePct: 0,
    pnl: 0,
    realizedPnl: 0,
    effectiveBuyPrice: 0,
    effectiveSellPrice: 0,
    totalFeesSol: 0,
    netPnl: 0,
    takeProfitMode: "sell_all",
    originalTokenAmount: 0,
    remainingTokenAmount: 0,
    totalSoldSol: 0,
    steps: [],
    isExpanded: false,
    comprehensiveScore: 0,
    macdSignal: null,
    closeReason: null,
    finalChangePct: null,
    finalPnl: null,
    finalMaxChangePct: null,
    buyResponseRaw: null,
    sellResponseRaw: null,
  };
}

export type PositionSummary = { count: number; invested: number; pnl: number; pnlPct: number };

// The open trades' P&L as the agent counts it (README "How P&L is counted"):
// each trade's tokens held × price + what its steps sold for − amount − every
// fee booked, at the token's current price, else the trade's last recorded
// price, else its buy price.
export function positionSummary(trades: readonly OpenTrade[], price: number | null | undefined): PositionSummary {
  const current = tradablePrice(price);
  let invested = 0;
  let pnl = 0;
  for (const trade of trades) {
    invested += numberOf(trade.amountSOL) ?? 0;
    const at = current ?? tradablePrice(numberOf(trade.currentPrice)) ?? numberOf(trade.buyPrice) ?? 0;
    pnl += liveTradeMoney(trade as TradeRecord, at).pnl;
  }
  return { count: trades.length, invested, pnl, pnlPct: invested === 0 ? 0 : (pnl / invested) * 100 };
}

function signed(value: number, digits: number): string {
  return `${value >= 0 ? "+" : ""}${value.toFixed(digits)}`;
}

export function summaryTexts(summary: PositionSummary): { invested: string; pnl: string; pnlPct: string; positive: boolean } {
  // -0.00001 rounds to -0.0000: the sign follows the number, as the colour does.
  return {
    invested: `${summary.invested.toFixed(4)} SOL`,
    pnl: signed(summary.pnl, 4),
    pnlPct: `${signed(summary.pnlPct, 1)}%`,
    positive: summary.pnl >= 0,
  };
}

// Whether a trade id belongs to the listed trades.
export function listsTrade(trades: readonly OpenTrade[], id: unknown): boolean {
  return typeof id === "string" && trades.some((trade) => trade.id === id);
}
