// @vitest-environment node
import type { KLineData } from "klinecharts";
import { describe, expect, it } from "vitest";
import { macdRows, obvRows } from "./kitIndicators";

// KLineChart 10's own MACD and OBV calculations, as the kit writes them: the
// panes must show the figures they showed before, to the last bit.
function kitMacd(dataList: readonly KLineData[], params: number[]) {
  let closeSum = 0;
  let emaShort = 0;
  let emaLong = 0;
  let dif = 0;
  let difSum = 0;
  let dea = 0;
  const maxPeriod = Math.max(params[0], params[1]);
  return dataList.map((kLineData, i) => {
    const macd: { dif?: number; macd?: number; dea?: number } = {};
    const close = kLineData.close;
    closeSum += close;
    if (i >= params[0] - 1) {
      if (i > params[0] - 1) emaShort = (2 * close + (params[0] - 1) * emaShort) / (params[0] + 1);
      else emaShort = closeSum / params[0];
    }
    if (i >= params[1] - 1) {
      if (i > params[1] - 1) emaLong = (2 * close + (params[1] - 1) * emaLong) / (params[1] + 1);
      else emaLong = closeSum / params[1];
    }
    if (i >= maxPeriod - 1) {
      dif = emaShort - emaLong;
      macd.dif = dif;
      difSum += dif;
      if (i >= maxPeriod + params[2] - 2) {
        if (i > maxPeriod + params[2] - 2) dea = (dif * 2 + dea * (params[2] - 1)) / (params[2] + 1);
        else dea = difSum / params[2];
        macd.macd = (dif - dea) * 2;
        macd.dea = dea;
      }
    }
    return macd;
  });
}

function kitObv(dataList: readonly KLineData[], params: number[]) {
  let obvSum = 0;
  let oldObv = 0;
  const result: { obv: number; maObv?: number }[] = [];
  dataList.forEach((kLineData, i) => {
    const prevKLineData = dataList[i - 1] ?? kLineData;
    if (kLineData.close < prevKLineData.close) oldObv -= kLineData.volume ?? 0;
    else if (kLineData.close > prevKLineData.close) oldObv += kLineData.volume ?? 0;
    const obv: { obv: number; maObv?: number } = { obv: oldObv };
    obvSum += oldObv;
    if (i >= params[0] - 1) {
      obv.maObv = obvSum / params[0];
      obvSum -= result[i - (params[0] - 1)].obv ?? 0;
    }
    result.push(obv);
  });
  return result;
}

// A memecoin's trades: tiny wandering prices with flat runs and jumps, odd
// token amounts, now and then no volume at all.
function trades(count: number, seed: number): KLineData[] {
  let state = seed;
  const next = () => (state = (state * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  let price = 3e-8;
  return Array.from({ length: count }, (_, i) => {
    const r = next();
    if (r > 0.3) price *= 1 + (next() - 0.5) * (r > 0.97 ? 0.8 : 0.02);
    const volume = next() > 0.05 ? Math.round(next() * 5e11) / 1e6 : undefined;
    return { timestamp: i * 1000, open: price, high: price, low: price, close: price, volume };
  });
}

describe("the kit's MACD and OBV, in kept rows", () => {
  it.each([
    ["a full live series", trades(10_000, 7), [30, 40, 7], [30]],
    ["the usual periods", trades(2_000, 3), [12, 26, 9], [30]],
    ["fewer points than the periods", trades(35, 5), [30, 40, 7], [50]],
    ["no points", [], [30, 40, 7], [30]],
  ] as const)("are the kit's own figures for %s", (_what, data, macd, obv) => {
    expect(macdRows(data, { calcParams: [...macd] })).toEqual(kitMacd(data, [...macd]));
    expect(obvRows(data, { calcParams: [...obv] })).toEqual(kitObv(data, [...obv]));
  });

  it("are the kit's own figures as the series moves, written into the same rows", () => {
    const macd = { calcParams: [30, 40, 7] };
    const obv = { calcParams: [30] };
    const series = trades(3_000, 11);
    const macdFirst = macdRows(series.slice(0, 2_500), macd);
    const obvFirst = obvRows(series.slice(0, 2_500), obv);
    const kept = [macdFirst[1_000], obvFirst[1_000]];
    macdRows(series.slice(1, 2_501), macd);
    obvRows(series.slice(1, 2_501), obv);
    // A step on keeps every row object.
    expect(macdFirst[1_000]).toBe(kept[0]);
    expect(obvFirst[1_000]).toBe(kept[1]);
    // Grown by a point, moved on by one, cut below the periods, grown again.
    for (const window of [series.slice(0, 2_501), series.slice(1, 2_502), series.slice(0, 20), series.slice(400, 3_000)]) {
      const macdNow = macdRows(window, macd);
      const obvNow = obvRows(window, obv);
      expect(macdNow).toEqual(kitMacd(window, [30, 40, 7]));
      expect(obvNow).toEqual(kitObv(window, [30]));
      expect(macdNow).toBe(macdFirst);
      expect(obvNow).toBe(obvFirst);
    }
  });
});
