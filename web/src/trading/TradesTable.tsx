import { ChartColumn } from "lucide-react";
import { memo, useEffect, useRef, useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";
import { useLivePrice } from "./livePrices";
import { TradeRow, type TradeRowProps, type TradesTab } from "./TradeRow";
import { liveTrades, type TradeRecord } from "./tradeValues";
import s from "./TradesTable.module.css";

// Column titles, the narrowest each may be (in em of the table's font, the
// cell's padding included: the widest figure it shows, such as a P&L in SOL
// with nine decimals and its unit, or its title) and its share of the width
// beyond. The columns do not follow their
// contents: with hundreds of rows whose figures change every frame, a table's
// automatic layout would measure every cell again on each change. Each row is
// a grid of these columns with a fixed height, so a change inside a row lays
// out that row only, and rows out of sight are not laid out at all (what does
// not fit that height, such as why a trade's sale cannot go, takes a line of
// its own under the row). The narrowest widths add up to what the view has
// from a 1200-pixel window on, so every column and action is in view without
// scrolling sideways. The token's narrowest width holds the image, a few
// letters of the symbol and its "MANUAL" badge; the duration's holds its
// title.
export type Column = [title: string, minEm: number, share: number];

export const ACTIVE_COLUMNS: Column[] = [
  ["Token", 12.8, 15],
  ["Duration", 6.6, 8],
  ["Amount", 7.8, 10],
  ["Buy @", 7.9, 10],
  ["Current", 7.9, 10],
  ["Change %", 6.2, 8],
  ["Max %", 5.8, 7],
  ["P&L", 10.4, 11],
  ["Score", 4, 6],
  ["MACD", 5.2, 6],
  ["Actions", 8, 9],
];
export const CLOSED_COLUMNS: Column[] = [
  ["Token", 12.8, 17],
  ["Duration", 6.6, 8],
  ["Amount", 7.8, 11],
  ["Buy @", 7.9, 12],
  ["Current", 7.9, 12],
  ["Change %", 6.2, 8],
  ["Max %", 5.8, 8],
  ["P&L", 10.4, 13],
  ["Actions", 8, 11],
];

/** The grid's column template: each column at least its narrowest, the rest shared. */
export function columnTemplate(columns: readonly Column[]): string {
  return columns.map(([, min, share]) => `minmax(${min}em, ${share}fr)`).join(" ");
}

// A long list is drawn in steps, one step a frame, so that opening the view
// with hundreds of trades never holds the page for long: the first rows with
// the view, then as many a frame as fit in a share of the frame, measured on
// the steps before (a slower machine takes smaller steps). The first step is
// what a window 900 pixels high shows under the balance panel: the view's own
// first frame is the costliest of the load, and rows out of sight can wait.
export const FIRST_ROWS = 4;
export const STEP_BUDGET_MS = 8;
export const MIN_STEP = 4;
export const MAX_STEP = 100;

/** The rows of the next step, from the last step's rows and the time they took. */
export function nextStep(rows: number, tookMs: number): number {
  const fit = tookMs > 0 ? Math.floor((rows * STEP_BUDGET_MS) / tookMs) : MAX_STEP;
  return Math.max(MIN_STEP, Math.min(MAX_STEP, 2 * rows, fit));
}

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
  const [limit, setLimit] = useState(FIRST_ROWS);
  const step = useRef(FIRST_ROWS);
  const more = limit < shown.length;
  const total = shown.length;
  useEffect(() => {
    if (!more) return;
    return nextFrame(() => {
      // The step is drawn at once, inside this frame, so that its time is known.
      // Once the whole list is drawn, trades that come later are drawn with it.
      const rows = step.current;
      const start = performance.now();
      flushSync(() => setLimit((current) => (current + rows >= total ? Infinity : current + rows)));
      step.current = nextStep(rows, performance.now() - start);
    });
  }, [more, limit, total]);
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
      <div className={s.empty} data-testid="trades-empty">
        <ChartColumn size={40} className={s.emptyIcon} />
        <p className={s.emptyTitle}>No trades found</p>
        <p className={s.emptyHint}>{tab === "open" ? "Start trading to see your active trades here" : "No closed trades yet"}</p>
      </div>
    );
  }
  const columns = tab === "open" ? ACTIVE_COLUMNS : CLOSED_COLUMNS;
  const template = { "--columns": columnTemplate(columns) } as CSSProperties;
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
