// The balance panel's derived values and their texts.
import { isNumber } from "./format";

/** Total P&L as a percentage of the total balance; 0 without a balance or without P&L. */
export function roiOf(totalPnl: number, balanceSol: number): number {
  return balanceSol > 0 && totalPnl !== 0 ? (totalPnl / balanceSol) * 100 : 0;
}

/** Wins among decided trades, in percent; 0 without trades. May be NaN (no wins or losses). */
export function shownWinRate(wins: number, losses: number, totalTrades: number): number {
  return totalTrades > 0 ? (wins / (wins + losses)) * 100 : 0;
}

/** A percentage with two decimals; "0.00%" when it is not a number. */
export function winRateText(rate: number): string {
  return isNumber(rate) ? `${rate.toFixed(2)}%` : "0.00%";
}

export function signedRoi(roi: number): string {
  return `${roi >= 0 ? "+" : ""}${roi.toFixed(2)}%`;
}

export type RiskLevel = "success" | "warning" | "loss";

/** Max drawdown (percent) up to 10 is fine, up to 20 a warning, above a loss. */
export function drawdownLevel(drawdown: number): RiskLevel {
  if (drawdown <= 10) return "success";
  if (drawdown <= 20) return "warning";
  return "loss";
}

export function profitFactorText(value: unknown): string {
  return isNumber(value) ? value.toFixed(2) : "N/A";
}

export function durationMinutesText(minutes: number): string {
  return `${(isNumber(minutes) ? minutes : 0).toFixed(1)}m`;
}

// The unified statistics behind the risk and duration figures.
export type PanelStats = {
  average_trade_duration_minutes: number;
  max_drawdown: number;
  profit_factor: number | null;
  partial_trades: number;
  closed_trades: number;
};

export const PANEL_STATS_BEFORE_LOAD: PanelStats = {
  average_trade_duration_minutes: 0,
  max_drawdown: 0,
  profit_factor: 1,
  partial_trades: 0,
  closed_trades: 0,
};

export function panelStatsOf(stats: Record<string, unknown> | null | undefined): PanelStats {
  const n = (key: string) => (isNumber(stats?.[key]) ? (stats[key] as number) : 0);
  return {
    average_trade_duration_minutes: n("average_trade_duration_minutes"),
    max_drawdown: n("max_drawdown"),
    profit_factor: isNumber(stats?.profit_factor) ? stats.profit_factor : null,
    partial_trades: n("partial_trades"),
    closed_trades: n("closed_trades"),
  };
}

export type FeeStats = {
  has_real_data?: boolean;
  /** The closed trades whose fees the card's lines count. */
  trades_with_data?: number;
  total_trades?: number;
  total_volume_sol?: number;
  total_buy_fees_sol?: number;
  total_sell_fees_sol?: number;
  /** The network fees of the real swaps that failed on chain: no trade books them, the total counts them. */
  failed_swap_fees_sol?: number;
  /** The network fees of the closes of emptied token accounts: no trade books them either, the total counts them. */
  account_close_fees_sol?: number;
  /** Whether the real swaps carry a platform fee (a referral account is configured): none is taken otherwise. */
  platform_fee_taken?: boolean;
  total_fees_sol?: number;
  average_fee_pct?: number;
};

/** "🎯 TOTAL SIMULATED FEES (Jupiter Quote + Helius )" or its real-trading form. */
export function totalFeesLabel(isSimulation: boolean): string {
  const kind = isSimulation ? "SIMULATED" : "REAL";
  const source = isSimulation ? "Jupiter Quote + Helius" : "Jupiter Ultra";
  return `🎯 TOTAL ${kind} FEES (${source} )`;
}
