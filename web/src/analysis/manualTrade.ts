// The manual trade form's rules: the trade record a Buy sends, the per-token
// limit, and the summary of the token's open positions.

import type { GlobalTradingConfig } from "../generated/native";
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

// Unrealised P&L of the open trades at the current price: a trade without a
// buy price, or a token without a price, adds its amount but no P&L.
export function positionSummary(trades: readonly OpenTrade[], price: number | null | undefined): PositionSummary {
  const current = numberOf(price) ?? 0;
  let invested = 0;
  let pnl = 0;
  for (const trade of trades) {
    const amount = numberOf(trade.amountSOL) ?? 0;
    const bought = numberOf(trade.buyPrice) ?? 0;
    invested += amount;
    if (bought > 0 && current > 0) pnl += (amount * (current - bought)) / bought;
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
