// The kit's own "MACD" and "OBV" indicators, given these calculations in
// place of the kit's: the same sums, term for term and in the same order,
// so every value is the same number, written into the indicator's kept rows
// (see charts/keptRows.ts) instead of ten thousand new ones each time the
// live series moves.
import type { KLineData } from "klinecharts";
import { keptRows } from "../charts/keptRows";

export type MacdRow = { dif?: number; macd?: number; dea?: number };
export type ObvRow = { obv: number; maObv?: number };

type Calculated = { calcParams: unknown[] };

export function macdRows(dataList: readonly KLineData[], indicator: Calculated): MacdRow[] {
  const [short, long, signal] = indicator.calcParams as number[];
  const rows = keptRows<MacdRow>(indicator, dataList.length, () => ({ dif: undefined, macd: undefined, dea: undefined }));
  let closeSum = 0;
  let emaShort = 0;
  let emaLong = 0;
  let difSum = 0;
  let dea = 0;
  const maxPeriod = Math.max(short, long);
  for (let i = 0; i < dataList.length; i += 1) {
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
  }
  return rows;
}

export function obvRows(dataList: readonly KLineData[], indicator: Calculated): ObvRow[] {
  const period = indicator.calcParams[0] as number;
  const rows = keptRows<ObvRow>(indicator, dataList.length, () => ({ obv: 0, maObv: undefined }));
  let obvSum = 0;
  let obv = 0;
  for (let i = 0; i < dataList.length; i += 1) {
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
  }
  return rows;
}
