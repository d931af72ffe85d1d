// The token card's rows: each section's labels and the value each shows of a
// token record.

import { formatFigure, solPriceText } from "../format/figures";
import { formatLiquidity } from "../radar/format";
import type { ColoredProps } from "./Colored";
import { numberOf, textOf, type TokenRecord } from "./tokenValues";

// The agent's plain record (get_token_data_by_mint) names three fields as its
// update events do not; the card reads the events' names.
const EVENT_NAMES: Record<string, string> = { holder_count: "holders", top_10_holders_ratio: "top10", dev_percentage: "dev_pct" };

export function withEventNames(record: TokenRecord): TokenRecord {
  const renamed: TokenRecord = { ...record };
  for (const [from, to] of Object.entries(EVENT_NAMES)) {
    if (from in renamed) {
      if (!(to in renamed)) renamed[to] = renamed[from];
      delete renamed[from];
    }
  }
  return renamed;
}

export type CardValue = { kind: "text"; text: string } | { kind: "colored"; props: ColoredProps } | { kind: "risk"; text: string; color: string };

export type CardRow = { label: string; value: CardValue };

const text = (value: string): CardValue => ({ kind: "text", text: value });

function lastActivity(record: TokenRecord): string {
  const value = textOf(record.last_activity_formatted);
  return value === undefined || value === "N/A" || value === "0s" ? "N/A" : value;
}

const RISK: Record<string, { text: string; color: string }> = {
  healthy: { text: "1/10", color: "#10b981" },
  moderate: { text: "5/10", color: "#f59e0b" },
  risky: { text: "10/10", color: "#ef4444" },
};

export function riskValue(level: unknown): CardValue {
  const known = typeof level === "string" && Object.hasOwn(RISK, level) ? RISK[level] : undefined;
  return { kind: "risk", ...(known ?? { text: "N/A", color: "#9ca3af" }) };
}

function colored(value: unknown, good: number, medium: number, suffix: string, digits: number, invert = false): CardValue {
  const number = numberOf(value);
  return { kind: "colored", props: { value: number, good, medium, suffix, digits, invert } };
}

// The traded volume is SOL: from the number when the record has it, else
// from the agent's text, whose "$" is not the volume's unit.
function volumeText(record: TokenRecord): string {
  const volume = numberOf(record.total_volume);
  if (volume !== undefined) return formatFigure(volume, "SOL");
  const formatted = textOf(record.volume_formatted);
  return formatted === undefined ? "N/A" : `${formatted.replace(/^\$/, "")} SOL`;
}

export function activityRows(record: TokenRecord): CardRow[] {
  return [
    { label: "Total TX", value: text(textOf(record.transactions_formatted) ?? "N/A") },
    { label: "Volume", value: text(volumeText(record)) },
    { label: "Age", value: text(textOf(record.age_formatted) ?? "N/A") },
    { label: "Last TX", value: text(lastActivity(record)) },
  ];
}

export function marketRows(record: TokenRecord): CardRow[] {
  const liquidity = numberOf(record.liquidity_usd);
  return [
    { label: "Market Cap", value: text(textOf(record.market_cap_formatted) ?? "N/A") },
    { label: "Liquidity (USD)", value: text(liquidity === undefined ? "N/A" : formatLiquidity(liquidity)) },
    { label: "Avg Price", value: text(solPriceText(numberOf(record.avg_price))) },
    { label: "Max Price", value: text(solPriceText(numberOf(record.max_price))) },
    { label: "Min Price", value: text(solPriceText(numberOf(record.min_price))) },
  ];
}

export function riskRows(record: TokenRecord): CardRow[] {
  const holders = numberOf(record.holders);
  return [
    { label: "Liquidity/MarketCap", value: colored(record.liquidity_market_cap_ratio, 20, 5, "%", 1) },
    { label: "Volume Ratio", value: colored(record.volume_ratio, 1.5, 1, "", 2) },
    { label: "Momentum", value: colored(record.momentum_score, 10, 5, "", 2) },
    { label: "Activity", value: colored(record.activity_score, 12, 8, "", 2) },
    { label: "Risk", value: riskValue(record.risk_level) },
    { label: "Behavior", value: colored(record.behavior_score, 70, 50, "", 2) },
    { label: "Bot Activity Risk", value: colored(record.bot_activity_ratio, 10, 30, "%", 1, true) },
    { label: "Top Wallet Ratio", value: colored(record.top_wallet_ratio, 5, 25, "%", 2, true) },
    { label: "Holder Count", value: text(holders === undefined ? "N/A" : String(holders)) },
    { label: "Top 10% Ratio", value: colored(record.top10, 20, 60, "%", 2, true) },
    { label: "Buy Pressure", value: colored(record.buy_pressure_pct, 70, 50, "%", 1) },
    { label: "Buy Count", value: colored(numberOf(record.total_buy_count) ?? 0, 50, 20, "", 0) },
    { label: "Sell Count", value: colored(numberOf(record.total_sell_count) ?? 0, 10, 30, "", 0, true) },
    { label: "B/S Ratio Total", value: colored(record.total_buy_sell_ratio, 2, 1, "x", 1) },
    { label: "Freshness", value: colored(numberOf(record.freshness_score) ?? 0, 80, 50, "", 0) },
  ];
}
