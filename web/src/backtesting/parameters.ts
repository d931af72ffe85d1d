// The back-test page's parameters, what it sends for them, and the six
// figures it shows of an answer.

export type BacktestParameters = {
  entry_score: number;
  take_profit_pct: number;
  stop_loss_pct: number;
  min_market_cap: number; // USD
  ignore_stop_loss: boolean;
  ignore_take_profit: boolean;
  ignore_trailing_stop: boolean;
};

export const DEFAULT_PARAMETERS: BacktestParameters = {
  entry_score: 60,
  take_profit_pct: 50,
  stop_loss_pct: 20,
  min_market_cap: 10000,
  ignore_stop_loss: false,
  ignore_take_profit: false,
  ignore_trailing_stop: false,
};

export type BacktestSummary = {
  total_trades?: number;
  win_rate?: number | null;
  total_pnl?: number | null;
  average_pnl?: number | null;
  profit_factor?: number | null;
  sharpe_ratio?: number | null;
};

// history: the stored trades the figures replay, and when they were read (Unix ms).
export type BacktestAnswer = { summary?: BacktestSummary; trades?: unknown[]; history?: { loaded_at?: number; transactions?: number } };

// "12 s", "4 min", "2 h": how long ago the stored trades were read.
export function ageText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min`;
  return `${Math.floor(seconds / 3600)} h`;
}

// The record the back-tester reads: the page's market-cap floor is its entry
// floor (min_liquidity_usd); volume and buy/sell balance are not filtered.
export function backtestConfig(p: BacktestParameters) {
  return {
    entry_score: p.entry_score,
    take_profit_pct: p.take_profit_pct,
    stop_loss_pct: p.stop_loss_pct,
    min_liquidity_usd: p.min_market_cap,
    min_volume_24h: 0,
    min_buy_sell_ratio: 0,
    ignore_stop_loss: p.ignore_stop_loss,
    ignore_take_profit: p.ignore_take_profit,
    ignore_trailing_stop: p.ignore_trailing_stop,
  };
}

export type Tone = "positive" | "negative" | "neutral";
export type Card = { label: string; value: string; tone: Tone };

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const bySign = (value: number): Tone => (value > 0 ? "positive" : value < 0 ? "negative" : "neutral");
const sol = (value: number): string => `${value > 0 ? "+" : ""}${value.toFixed(4)} SOL`;

export function cardValues(answer: BacktestAnswer | null): Card[] {
  const s = answer?.summary ?? {};
  const winRate = num(s.win_rate);
  const total = num(s.total_pnl);
  const average = num(s.average_pnl);
  const factor = num(s.profit_factor);
  const sharpe = num(s.sharpe_ratio);
  return [
    { label: "Total Trades", value: String(num(s.total_trades)), tone: "neutral" },
    { label: "Win Rate", value: `${winRate.toFixed(1)}%`, tone: winRate >= 50 ? "positive" : "negative" },
    { label: "Total P&L", value: sol(total), tone: bySign(total) },
    { label: "Avg P&L", value: sol(average), tone: bySign(average) },
    { label: "Profit Factor", value: `${factor.toFixed(2)}x`, tone: factor > 1 ? "positive" : factor < 1 ? "negative" : "neutral" },
    { label: "Sharpe Ratio", value: sharpe.toFixed(2), tone: bySign(sharpe) },
  ];
}
