// What the token panels read from a token record: its identity (texts only,
// links and logos only from the addresses the page may open or load) and the
// figures of the metrics header with their classes.

import { formatFigure } from "../format/figures";
import { safeImage, safeLink } from "../radar/rowValues";

export type TokenRecord = { mint?: string; [key: string]: unknown };

export function isRecord(value: unknown): value is TokenRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function numberOf(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// Outside texts are shown only when they are texts: anything else the feed
// sent in their place reads as missing.
export function textOf(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export type SocialKind = "website" | "twitter" | "telegram";
export type TokenLink = { kind: SocialKind; url: string };

export type TokenIdentity = { name: string; symbol: string; image?: string; links: TokenLink[] };

export function tokenLinks(record: TokenRecord | null | undefined): TokenLink[] {
  const links: TokenLink[] = [];
  for (const kind of ["website", "twitter", "telegram"] as const) {
    const url = safeLink(record?.[kind]);
    if (url) links.push({ kind, url });
  }
  return links;
}

export function tokenIdentity(record: TokenRecord | null | undefined): TokenIdentity {
  return {
    name: textOf(record?.name) ?? "Token",
    symbol: textOf(record?.symbol) ?? "TOKEN",
    image: safeImage(record?.image),
    links: tokenLinks(record),
  };
}

// ---- the metrics header ------------------------------------------------------

export type TokenMetricsValues = {
  change?: number;
  changeText?: string;
  price?: number;
  marketCap?: number;
  liquidity?: number;
  volume?: number;
  score?: number;
};

// A record handed in by the view (the token card's latest, or the stored
// metadata): its own figures, the volume in SOL as the record holds it. The
// change and the liquidity are taken too, so the header is complete before the
// token's first update arrives.
export function metricsFromRecord(record: TokenRecord): TokenMetricsValues {
  return {
    change: numberOf(record.price_change_total),
    changeText: typeof record.change24h_formatted === "string" ? record.change24h_formatted : undefined,
    liquidity: numberOf(record.liquidity_usd),
    price: numberOf(record.current_price),
    marketCap: numberOf(record.current_market_cap),
    volume: numberOf(record.total_volume),
    score: numberOf(record.comprehensive_score),
  };
}

// An update event of the token: every figure, the volume in dollars when the
// record carries its SOL/USD price.
export function metricsFromUpdate(record: TokenRecord): TokenMetricsValues {
  const volume = numberOf(record.total_volume);
  const solUsd = numberOf(record.sol_usd_price);
  return {
    change: numberOf(record.price_change_total),
    changeText: typeof record.change24h_formatted === "string" ? record.change24h_formatted : undefined,
    price: numberOf(record.current_price),
    marketCap: numberOf(record.current_market_cap),
    liquidity: numberOf(record.liquidity_usd),
    volume: volume !== undefined && solUsd !== undefined ? volume * solUsd : volume,
    score: numberOf(record.comprehensive_score),
  };
}

const PLACEHOLDER = "--";

function shown(value: number | undefined): value is number {
  return value !== undefined && value !== 0;
}

// 2.50M, 1.80K, 950.00.
export function compactAmount(value: number): string {
  if (value >= 1e6) return `${(value / 1e6).toFixed(2)}M`;
  if (value >= 1e3) return `${(value / 1e3).toFixed(2)}K`;
  return value.toFixed(2);
}

export type MetricTexts = { price: string; marketCap: string; liquidity: string; volume: string; score: string; change: string };

export function metricTexts(values: TokenMetricsValues): MetricTexts {
  return {
    // The token's price is in SOL; its market cap and liquidity in dollars.
    price: shown(values.price) ? formatFigure(values.price, "SOL") : PLACEHOLDER,
    marketCap: shown(values.marketCap) ? formatFigure(values.marketCap, "USD") : PLACEHOLDER,
    liquidity: shown(values.liquidity) ? formatFigure(values.liquidity, "USD") : PLACEHOLDER,
    volume: shown(values.volume) ? compactAmount(values.volume) : PLACEHOLDER,
    score: shown(values.score) ? values.score.toFixed(1) : PLACEHOLDER,
    change: values.changeText ?? "",
  };
}

export function isPlaceholder(text: string): boolean {
  return text === PLACEHOLDER;
}

export function changeClass(change: number | undefined): "positive" | "negative" | undefined {
  if (change === undefined) return undefined;
  return change > 0 ? "positive" : change < 0 ? "negative" : undefined;
}

export function scoreClass(score: number | undefined): "excellent" | "good" | "moderate" | "poor" | undefined {
  if (!shown(score)) return undefined;
  if (score >= 75) return "excellent";
  if (score >= 55) return "good";
  if (score >= 35) return "moderate";
  return "poor";
}
