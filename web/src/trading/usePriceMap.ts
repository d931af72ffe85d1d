import { useRef } from "react";
import type { RadarToken } from "../radar/TokensProvider";
import { isNumber, type LivePrice } from "./tradeValues";

export type PriceMap = ReadonlyMap<string, LivePrice>;

function entryOf(token: RadarToken): LivePrice | null {
  const price = token.current_price;
  if (!isNumber(price)) return null;
  const max = token.max_change_pct;
  const score = token.comprehensive_score;
  const signal = token.macd_signal;
  return {
    current_price: price,
    max_change_pct: isNumber(max) ? max : null,
    comprehensive_score: isNumber(score) ? score : null,
    macd_signal: typeof signal === "string" ? signal : null,
  };
}

export function buildPriceMap(tokens: readonly RadarToken[]): Map<string, LivePrice> {
  const map = new Map<string, LivePrice>();
  for (const token of tokens) {
    const entry = entryOf(token);
    if (entry) map.set(token.mint, entry);
  }
  return map;
}

export function samePrices(a: PriceMap, b: PriceMap): boolean {
  if (a.size !== b.size) return false;
  for (const [mint, entry] of a) {
    const other = b.get(mint);
    if (
      !other ||
      other.current_price !== entry.current_price ||
      other.max_change_pct !== entry.max_change_pct ||
      other.comprehensive_score !== entry.comprehensive_score ||
      other.macd_signal !== entry.macd_signal
    ) {
      return false;
    }
  }
  return true;
}

// Mint -> live price (with the token's live score and MACD signal) from the
// radar's token list. The radar hands a new list on every change of any
// token, at most once a frame; the map stays the same object until a price
// or score really moves, so the rows re-draw only then.
export function usePriceMap(tokens: readonly RadarToken[]): PriceMap {
  const held = useRef<{ tokens: readonly RadarToken[]; map: PriceMap } | null>(null);
  if (held.current === null) {
    held.current = { tokens, map: buildPriceMap(tokens) };
  } else if (held.current.tokens !== tokens) {
    const next = buildPriceMap(tokens);
    held.current = { tokens, map: samePrices(held.current.map, next) ? held.current.map : next };
  }
  return held.current.map;
}
