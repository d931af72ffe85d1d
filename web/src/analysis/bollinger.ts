// The price pane's Bollinger bands: the kit's own "BOLL" indicator, given
// this calculation in place of the kit's. The kit's copies the window of
// every point before summing it (ten thousand small lists each time the live
// series moves, twenty times a second), which cost the chart more than
// drawing it; this one sums the same window in place, into the indicator's
// kept rows. The sums are the kit's, term for term and in the same order, so
// every band is the same number.
import type { KLineData } from "klinecharts";
import { firstChanged, keptRows, keptSums } from "../charts/keptRows";

export type BollRow = { mid?: number; up?: number; dn?: number };

// Only the points from the first changed one are calculated again: the
// running sum takes up where the point before it left it.
export function bollingerBands(dataList: readonly KLineData[], indicator: { calcParams: unknown[] }): BollRow[] {
  const length = indicator.calcParams[0] as number;
  const width = indicator.calcParams[1] as number;
  const first = length - 1;
  const rows = keptRows<BollRow>(indicator, dataList.length, () => ({ mid: undefined, up: undefined, dn: undefined }));
  const from = firstChanged(indicator, dataList);
  const sums = keptSums(indicator, dataList.length, 1);
  let closeSum = from > 0 ? sums[from - 1] : 0;
  for (let i = from; i < dataList.length; i += 1) {
    const row = rows[i];
    closeSum += dataList[i].close;
    if (i >= first) {
      const mid = closeSum / length;
      row.mid = mid;
      let squares = 0;
      for (let j = i - first; j <= i; j += 1) {
        const away = dataList[j].close - mid;
        squares += away * away;
      }
      const deviation = Math.sqrt(Math.abs(squares) / length);
      row.up = mid + width * deviation;
      row.dn = mid - width * deviation;
      closeSum -= dataList[i - first].close;
    } else {
      row.mid = undefined;
      row.up = undefined;
      row.dn = undefined;
    }
    sums[i] = closeSum;
  }
  return rows;
}
