import { ChartColumn } from "lucide-react";
import { memo, useEffect, useState, type CSSProperties } from "react";
import { useLivePrice } from "./livePrices";
import { TradeRow, type TradeRowProps, type TradesTab } from "./TradeRow";
import { liveTrades, type TradeRecord } from "./tradeValues";
import s from "./TradesTable.module.css";

// Column titles with their share of the width. The columns do not follow
// their contents: with hundreds of rows whose figures change every frame, a
// table's automatic layout would measure every cell again on each change.
// Each row is a grid of these shares with a fixed height, so a change inside
// a row lays out that row only, and rows out of sight are not laid out at all.
const ACTIVE_COLUMNS: [string, number][] = [
  ["Token", 15],
  ["Duration", 8],
  ["Amount", 10],
  ["Buy @", 10],
  ["Current", 10],
  ["Change %", 8],
  ["Max %", 7],
  ["P&L", 11],
  ["Score", 6],
  ["MACD", 6],
  ["Actions", 9],
];
const CLOSED_COLUMNS: [string, number][] = [
  ["Token", 17],
  ["Duration", 8],
  ["Amount", 11],
  ["Buy @", 12],
  ["Current", 12],
  ["Change %", 8],
  ["Max %", 8],
  ["P&L", 13],
  ["Actions", 11],
];

// A long list is drawn in steps, one step a frame, so that opening the view
// with hundreds of trades never holds the page for long.
export const ROWS_PER_FRAME = 25;

function nextFrame(callback: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const frame = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(callback, 16);
  return () => clearTimeout(timer);
}

export type TradesTableProps = {
  tab: TradesTab;
  trades: readonly TradeRecord[];
  pageLoading: boolean;
  onDeleted: () => void;
};

// An open trade's row with its token's live price: only the rows of a token
// whose price moved are re-drawn, not the table.
function LiveTradeRow(props: Omit<TradeRowProps, "livePrice" | "liveScore" | "liveMacd">) {
  const live = useLivePrice(typeof props.trade.mint === "string" ? props.trade.mint : undefined);
  return <TradeRow {...props} livePrice={live?.current_price} liveScore={live?.comprehensive_score} liveMacd={live?.macd_signal} />;
}

// The trades of the chosen tab, in the order of their list.
export const TradesTable = memo(function TradesTable({ tab, trades, pageLoading, onDeleted }: TradesTableProps) {
  const shown = tab === "open" ? liveTrades(trades) : trades;
  const [limit, setLimit] = useState(ROWS_PER_FRAME);
  const more = limit < shown.length;
  useEffect(() => {
    if (!more) return;
    return nextFrame(() => setLimit((current) => current + ROWS_PER_FRAME));
  }, [more, limit]);
  if (tab === "closed" && pageLoading && shown.length === 0) {
    return (
      <div className={s.empty}>
        <div className={s.spinner} />
        <p>Loading trades...</p>
      </div>
    );
  }
  if (shown.length === 0) {
    return (
      <div className={s.empty}>
        <ChartColumn size={40} className={s.emptyIcon} />
        <p className={s.emptyTitle}>No trades found</p>
        <p className={s.emptyHint}>{tab === "open" ? "Start trading to see your active trades here" : "No closed trades yet"}</p>
      </div>
    );
  }
  const columns = tab === "open" ? ACTIVE_COLUMNS : CLOSED_COLUMNS;
  const template = { "--columns": columns.map(([, share]) => `${share}fr`).join(" ") } as CSSProperties;
  return (
    <div className={s.wrapper}>
      <div role="table" className={`${s.table} trades-table`} style={template} data-testid="trades-table" data-tab={tab}>
        <div role="row" className={s.head}>
          {columns.map(([column]) => (
            <div role="columnheader" key={column}>
              {column}
            </div>
          ))}
        </div>
        <div role="rowgroup">
          {(more ? shown.slice(0, limit) : shown).map((trade) =>
            tab === "open" ? (
              <LiveTradeRow key={String(trade.id)} trade={trade} tab={tab} onDeleted={onDeleted} />
            ) : (
              <TradeRow key={String(trade.id)} trade={trade} tab={tab} onDeleted={onDeleted} />
            ),
          )}
        </div>
      </div>
    </div>
  );
});
