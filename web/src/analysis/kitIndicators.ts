// The kit's own "MACD" and "OBV" indicators, given these calculations in
// place of the kit's: the same sums, term for term and in the same order,
// so every value is the same number, written into the indicator's kept rows
// (see charts/keptRows.ts) instead of ten thousand new ones each time the
// live series moves, and only from the first point that changed: the sums
// take up where the point before it left them.
import type { KLineData } from "klinecharts";
import { firstChanged, keptRows, keptSums } from "../charts/keptRows";

export type MacdRow = { dif?: number; macd?: number; dea?: number };
export type ObvRow = { obv: number; maObv?: number };

type Calculated = { calcParams: unknown[] };

export function macdRows(dataList: readonly KLineData[], indicator: Calculated): MacdRow[] {
  const [short, long, signal] = indicator.calcParams as number[];
  const rows = keptRows<MacdRow>(indicator, dataList.length, () => ({ dif: undefined, macd: undefined, dea: undefined }));
  const from = firstChanged(indicator, dataList);
  // Per point: the sum of the closes, both averages, the sum of the differences and the signal.
  const sums = keptSums(indicator, dataList.length, 5);
  let closeSum = 0;
  let emaShort = 0;
  let emaLong = 0;
  let difSum = 0;
  let dea = 0;
  if (from > 0) {
    const at = (from - 1) * 5;
    [closeSum, emaShort, emaLong, difSum, dea] = [sums[at], sums[at + 1], sums[at + 2], sums[at + 3], sums[at + 4]];
  }
  const maxPeriod = Math.max(short, long);
  for (let i = from; i < dataList.length; i += 1) {
    const row = rows[i];
    const close = dataList[i].close;
    closeSum += close;
    if (i >= short - 1) emaShort = i > short - 1 ? (2 * close + (short - 1) * emaShort) / (short + 1) : closeSum / short;
    if (i >= long - 1) emaLong = i > long - 1 ? (2 * close + (long - 1) * emaLong) / (long + 1) : closeSum / long;
    row.dif = undefined;
    row.macd = undefined;
    row.dea = undefined;
    if (i >= maxPeriod - 1) {
      const dif = emaShort - emaLong;
      row.dif = dif;
      difSum += dif;
      if (i >= maxPeriod + signal - 2) {
        dea = i > maxPeriod + signal - 2 ? (dif * 2 + dea * (signal - 1)) / (signal + 1) : difSum / signal;
        row.macd = (dif - dea) * 2;
        row.dea = dea;
      }
    }
    const at = i * 5;
    sums[at] = closeSum;
    sums[at + 1] = emaShort;
    sums[at + 2] = emaLong;
    sums[at + 3] = difSum;
    sums[at + 4] = dea;
  }
  return rows;
}

export function obvRows(dataList: readonly KLineData[], indicator: Calculated): ObvRow[] {
  const period = indicator.calcParams[0] as number;
  const rows = keptRows<ObvRow>(indicator, dataList.length, () => ({ obv: 0, maObv: undefined }));
  const from = firstChanged(indicator, dataList);
  // Per point: the sum of the balances in the average's window.
  const sums = keptSums(indicator, dataList.length, 1);
  let obvSum = from > 0 ? sums[from - 1] : 0;
  let obv = from > 0 ? rows[from - 1].obv : 0;
  for (let i = from; i < dataList.length; i += 1) {
    const candle = dataList[i];
    const previous = dataList[i - 1] ?? candle;
    if (candle.close < previous.close) obv -= candle.volume ?? 0;
    else if (candle.close > previous.close) obv += candle.volume ?? 0;
    const row = rows[i];
    row.obv = obv;
    row.maObv = undefined;
    obvSum += obv;
    if (i >= period - 1) {
      row.maObv = obvSum / period;
      obvSum -= rows[i - (period - 1)].obv;
    }
    sums[i] = obvSum;
  }
  return rows;
}
