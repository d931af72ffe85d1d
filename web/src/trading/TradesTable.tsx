import { ChartColumn } from "lucide-react";
import { memo } from "react";
import type { PriceMap } from "./usePriceMap";
import { TradeRow, type TradesTab } from "./TradeRow";
import { liveTrades, type TradeRecord } from "./tradeValues";
import s from "./TradesTable.module.css";

const ACTIVE_COLUMNS = ["Token", "Duration", "Amount", "Buy @", "Current", "Change %", "Max %", "P&L", "Score", "MACD", "Actions"];
const CLOSED_COLUMNS = ACTIVE_COLUMNS.filter((c) => c !== "Score" && c !== "MACD");

export type TradesTableProps = {
  tab: TradesTab;
  trades: readonly TradeRecord[];
  prices: PriceMap;
  pageLoading: boolean;
  onDeleted: () => void;
};

// The trades of the chosen tab, in the order of their list.
export const TradesTable = memo(function TradesTable({ tab, trades, prices, pageLoading, onDeleted }: TradesTableProps) {
  const shown = tab === "open" ? liveTrades(trades) : trades;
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
  return (
    <div className={s.wrapper}>
      <table className={`${s.table} trades-table`} data-testid="trades-table" data-tab={tab}>
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.map((trade) => (
            <TradeRow
              key={String(trade.id)}
              trade={trade}
              tab={tab}
              livePrice={typeof trade.mint === "string" ? prices.get(trade.mint)?.current_price : undefined}
              onDeleted={onDeleted}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
});
