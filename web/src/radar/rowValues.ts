// What one radar row shows for a token: each column's text, taken from the
// token's preformatted texts when the agent sent usable ones and computed
// from its numbers otherwise. Also the checks on outside links and images.

import { formatFigure, formatSignificant } from "../format/figures";
import { formatLiquidity, formatPercent, scoreColor } from "./format";
import { tokenScore, type RadarToken } from "./radarStore";

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function isPresent(value: unknown): boolean {
  return value !== null && value !== undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function tokenLabel(token: RadarToken): string {
  return text(token.symbol) ?? text(token.name)?.slice(0, 6) ?? text(token.mint)?.slice(0, 6) ?? "UNKN";
}

export function tokenTooltip(token: RadarToken): string {
  return `${tokenLabel(token)} - ${text(token.name) ?? "Unknown Token"}`;
}

export function tokenAge(token: RadarToken, nowMs: number): string {
  const formatted = text(token.age_formatted) ?? text(token.age);
  if (formatted) return formatted;
  if (isNumber(token.created_timestamp)) {
    return `${Math.floor((nowMs / 1000 - token.created_timestamp) / 3600)}h`;
  }
  return "-";
}

// A column's header, text and tooltip. Figures in SOL carry their unit in
// the header, so the value keeps the column's width.
export type Figure = { header: string; text: string; title?: string };

function positive(value: unknown): value is number {
  return isNumber(value) && value > 0;
}

// The price, in US dollars through the agent's SOL/USD price when one is
// known (the SOL price in the tooltip), else in SOL and labelled so. The
// agent's own price text is not used: it is the SOL price with a "$".
export function priceFigure(token: RadarToken, solUsd: number | null): Figure {
  const inUsd = positive(solUsd);
  const header = inUsd ? "PRICE" : "PRICE (SOL)";
  if (!positive(token.current_price)) return { header, text: "N/A" };
  const inSol = formatFigure(token.current_price, "SOL");
  if (!inUsd) {
    return { header, text: formatSignificant(token.current_price), title: `${inSol} (no SOL/USD price known)` };
  }
  return {
    header,
    text: formatFigure(token.current_price * solUsd, "USD"),
    title: `${inSol} at ${formatFigure(solUsd, "USD")} per SOL`,
  };
}

// The market cap in the price's currency. The agent sends it in US dollars;
// without a known SOL/USD price it is shown in SOL only when the record says
// which SOL/USD price made it, else "-" with the dollar figure in the tooltip.
export function marketCapFigure(token: RadarToken, solUsd: number | null): Figure {
  const inUsd = positive(solUsd);
  const header = inUsd ? "MCAP" : "MCAP (SOL)";
  if (!positive(token.current_market_cap)) return { header, text: "-" };
  const usd = formatFigure(token.current_market_cap, "USD");
  if (inUsd) return { header, text: usd, title: formatFigure(token.current_market_cap / solUsd, "SOL") };
  if (positive(token.sol_usd_price)) {
    return { header, text: formatSignificant(token.current_market_cap / token.sol_usd_price), title: usd };
  }
  return { header, text: "-", title: `${usd} (no SOL/USD price known)` };
}

// The price change in percent: the first number of the agent's text when it
// sent one, else the total change.
export function priceChange(token: RadarToken): number {
  if (isPresent(token.change24h_formatted)) {
    const match = String(token.change24h_formatted).match(/[-+]?\d+(?:\.\d+)?/);
    return match ? Number.parseFloat(match[0]) : 0;
  }
  return isNumber(token.price_change_total) ? token.price_change_total : 0;
}

// Changes of 10,000 % and more (a launch's first minutes) read in four
// significant digits, so the text stays within its column.
export function changeText(change: number): string {
  const sign = change > 0 ? "+" : "";
  if (Math.abs(change) >= 10_000 && Number.isFinite(change)) return `${sign}${formatSignificant(change)}%`;
  return sign + formatPercent(change);
}

export function txPerMinute(token: RadarToken): number {
  if (isNumber(token.tx_velocity_per_minute)) return Math.round(token.tx_velocity_per_minute);
  if (isNumber(token.tx_per_min)) return Math.round(token.tx_per_min);
  return 0;
}

// Liquidity in US dollars (the agent computes it so), four significant digits.
export function liquidityText(token: RadarToken): string {
  if (isNumber(token.liquidity_usd) && token.liquidity_usd > 0) {
    return formatLiquidity(token.liquidity_usd);
  }
  const formatted = text(token.liquidity_formatted);
  if (formatted && formatted !== "$0" && formatted !== "$0.00") return formatted;
  return "-";
}

export function holdersText(token: RadarToken): string {
  return isNumber(token.holders) && token.holders > 0 ? String(token.holders) : "-";
}

export function top10Text(token: RadarToken): string {
  return isNumber(token.top10) ? formatPercent(token.top10, 1) : "-";
}

// "Sold" when the creator holds (almost) nothing any more.
export function devShare(token: RadarToken): { sold: boolean; text: string } {
  if (!isNumber(token.dev_pct)) return { sold: false, text: "-" };
  if (token.dev_pct < 0.1) return { sold: true, text: "Sold" };
  return { sold: false, text: formatPercent(token.dev_pct, 1) };
}

export function scoreBadge(token: RadarToken): { text: string; color: string } {
  const score = tokenScore(token);
  const text = score === 0 ? "0" : formatPercent(score, 1).replace("%", "");
  // The colour also gets two alpha digits appended, so only #rrggbb is taken
  // from the agent; anything else falls back to the computed colour.
  const sent = typeof token.score_color === "string" && /^#[0-9a-fA-F]{6}$/.test(token.score_color);
  return { text, color: sent ? (token.score_color as string) : scoreColor(score) };
}

// Links from token metadata open only when they are web addresses.
export function safeLink(value: unknown): string | undefined {
  if (typeof value !== "string" || value.trim() === "") return undefined;
  try {
    const url = new URL(value.trim());
    return url.protocol === "http:" || url.protocol === "https:" ? value.trim() : undefined;
  } catch {
    return undefined;
  }
}

// Logos load only from https: or data: image addresses.
export function safeImage(value: unknown): string | undefined {
  if (typeof value !== "string" || value.trim() === "") return undefined;
  try {
    const url = new URL(value.trim());
    if (url.protocol === "https:") return value.trim();
    if (url.protocol === "data:" && /^data:image\//i.test(value.trim())) return value.trim();
    return undefined;
  } catch {
    return undefined;
  }
}

export type SocialLink = { kind: "website" | "twitter" | "telegram"; url: string; title: string };

export function socialLinks(token: RadarToken): SocialLink[] {
  const links: SocialLink[] = [];
  const add = (kind: SocialLink["kind"], value: unknown, title: string) => {
    const url = safeLink(value);
    if (url) links.push({ kind, url, title });
  };
  add("website", token.website, "Visit Website");
  add("twitter", token.twitter, "Follow on Twitter");
  add("telegram", token.telegram, "Join Telegram");
  return links;
}
