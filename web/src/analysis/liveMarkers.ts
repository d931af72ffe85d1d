// The user's trades of the token as markers on the Live Charts chart, drawn
// by the shared marker overlays (charts/markers.ts): a buy marker per trade
// with a buy price, and a sell marker once the trade is closed with a sell
// price and a close date. Ids carry the trade's own id, so the markers of
// one trade are recognisable on the chart.
import type { KLineData, OverlayCreate } from "klinecharts";
import type { MarkerExtend } from "../charts/chartDefinitions";
import { tradeMarkers, type ChartTrade } from "../charts/markers";
import { normalizeTime } from "./seriesMath";

// What the markers read of a trade record (get_trades_by_mint).
export type MarkedTrade = {
  id?: unknown;
  mint?: unknown;
  status?: unknown;
  buyPrice?: unknown;
  sellPrice?: unknown;
  openDate?: unknown;
  closeDate?: unknown;
  changePct?: unknown;
  final_change_pct?: unknown;
  close_reason?: unknown;
  [key: string]: unknown;
};

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The sell marker's "P&L" is a percentage: the trade's own change at its
// close (the record's pnl is SOL and must not be shown as one).
function closedChange(trade: MarkedTrade): number | null {
  if (finite(trade.final_change_pct)) return trade.final_change_pct;
  if (finite(trade.changePct)) return trade.changePct;
  return null;
}

const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

function chartTrade(trade: MarkedTrade, now: number): ChartTrade {
  const closed = trade.status === "closed" && positive(trade.sellPrice) && trade.closeDate !== null && trade.closeDate !== undefined;
  return {
    ...trade,
    mint: typeof trade.mint === "string" ? trade.mint : undefined,
    entry_timestamp: normalizeTime(trade.openDate, now),
    entry_price: positive(trade.buyPrice) ? trade.buyPrice : null,
    exit_timestamp: closed ? normalizeTime(trade.closeDate, now) : null,
    exit_price: closed ? (trade.sellPrice as number) : null,
    pnl: closed ? closedChange(trade) : null,
    exit_reason: typeof trade.close_reason === "string" ? trade.close_reason : null,
  };
}

// The overlays of the trades, aligned to the chart's candles.
export function liveTradeMarkers(trades: readonly MarkedTrade[], candles: readonly KLineData[], now: number): OverlayCreate<MarkerExtend>[] {
  const shown = trades.map((t) => chartTrade(t, now));
  return tradeMarkers(shown, candles).map((overlay) => {
    // tradeMarkers names them trade_{index}_{kind}.
    const [, index, kind] = /^trade_(\d+)_(buy|sell)$/.exec(overlay.id ?? "") ?? [];
    const trade = trades[Number(index)];
    return { ...overlay, id: `trade_${String(trade?.id ?? index)}_${kind}_${index}` };
  });
}
