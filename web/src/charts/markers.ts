// Trade markers on a candle chart: each trade's buy and sell point, aligned
// to the nearest candle, as overlays of the group "tradeMarkers"; and the
// bar spacing that fits a series into the chart's width.
import type { KLineData, OverlayCreate } from "klinecharts";
import type { MarkerExtend, MarkerTrade } from "./chartDefinitions";

export const MARKER_GROUP = "tradeMarkers";

export type ChartTrade = MarkerTrade & {
  entry_timestamp?: number | null;
  entry_price?: number | null;
  exit_timestamp?: number | null;
  exit_price?: number | null;
  is_real?: boolean;
};

const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

// The candle nearest to `time` (the first of equals); none without candles.
export function nearestCandle(time: number, candles: readonly KLineData[]): KLineData | undefined {
  let best: KLineData | undefined;
  let distance = Infinity;
  for (const candle of candles) {
    const d = Math.abs(candle.timestamp - time);
    if (d < distance) {
      best = candle;
      distance = d;
    }
  }
  return best;
}

function marker(
  id: string,
  name: string,
  tradeType: "buy" | "sell",
  time: number,
  price: number,
  trade: ChartTrade,
  candles: readonly KLineData[],
): OverlayCreate<MarkerExtend> {
  const candle = nearestCandle(time, candles);
  const alignedTimestamp = candle ? candle.timestamp : time;
  const alignedPrice = candle ? candle.close : price;
  return {
    id,
    groupId: MARKER_GROUP,
    name,
    points: [{ timestamp: alignedTimestamp, value: alignedPrice }],
    extendData: {
      tradeType,
      price,
      alignedPrice,
      originalTimestamp: time,
      alignedTimestamp,
      tradeData: trade,
      isReal: trade.is_real === true,
    },
    lock: true,
    visible: true,
    zLevel: 10,
  };
}

// The overlays of `trades` in order: for trade i "trade_{i}_buy" and, when it
// has an exit, "trade_{i}_sell". A trade without a positive entry time and
// price is skipped; the trades after it keep their own numbers.
export function tradeMarkers(trades: readonly ChartTrade[], candles: readonly KLineData[]): OverlayCreate<MarkerExtend>[] {
  const overlays: OverlayCreate<MarkerExtend>[] = [];
  trades.forEach((trade, i) => {
    if (!positive(trade.entry_timestamp) || !positive(trade.entry_price)) return;
    const real = trade.is_real === true;
    overlays.push(
      marker(`trade_${i}_buy`, real ? "realBuyMarker" : "buyMarker", "buy", trade.entry_timestamp, trade.entry_price, trade, candles),
    );
    if (positive(trade.exit_timestamp) && positive(trade.exit_price)) {
      overlays.push(
        marker(`trade_${i}_sell`, real ? "realSellMarker" : "sellMarker", "sell", trade.exit_timestamp, trade.exit_price, trade, candles),
      );
    }
  });
  return overlays;
}

// Pixels per candle: the width over the count, rounded down, from 1 to 50.
export function barSpacing(width: number | null | undefined, candles: number): number {
  const room = typeof width === "number" && Number.isFinite(width) && width > 0 ? width : 1200;
  if (candles <= 0) return 50;
  return Math.min(50, Math.max(1, Math.floor(room / candles)));
}

// A native time: above 10^12 it is milliseconds, else seconds.
export function millisOf(time: number): number {
  return time > 1e12 ? time : time * 1000;
}

// A stored trade of the token as a chart trade.
export type RealTrade = {
  id?: string | null;
  mint?: string | null;
  buy_price?: number | null;
  sell_price?: number | null;
  open_date?: number | null;
  close_date?: number | null;
  realized_pnl_pct?: number | null;
  exit_reason?: string | null;
};

export function chartTradeOfReal(trade: RealTrade): ChartTrade {
  return {
    ...trade,
    mint: trade.mint ?? undefined,
    entry_timestamp: trade.open_date ?? null,
    entry_price: trade.buy_price ?? null,
    exit_timestamp: trade.close_date ?? null,
    exit_price: trade.sell_price ?? null,
    pnl: trade.realized_pnl_pct ?? null,
    exit_reason: trade.exit_reason ?? null,
    is_real: true,
  };
}
