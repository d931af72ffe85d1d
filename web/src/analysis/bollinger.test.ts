// @vitest-environment node
import type { KLineData } from "klinecharts";
import { describe, expect, it } from "vitest";
import { bollingerBands } from "./bollinger";

// KLineChart 10's own BOLL calculation, as the kit writes it: the figures the
// price pane drew before must come out unchanged, to the last bit.
function kitBoll(dataList: readonly KLineData[], params: number[]) {
  const deviation = (window: readonly KLineData[], ma: number) => {
    let sum = 0;
    window.forEach((data) => {
      const closeMa = data.close - ma;
      sum += closeMa * closeMa;
    });
    sum = Math.abs(sum);
    return Math.sqrt(sum / window.length);
  };
  const p = params[0] - 1;
  let closeSum = 0;
  return dataList.map((candle, i) => {
    const boll: { mid?: number; up?: number; dn?: number } = {};
    closeSum += candle.close;
    if (i >= p) {
      boll.mid = closeSum / params[0];
      const md = deviation(dataList.slice(i - p, i + 1), boll.mid);
      boll.up = boll.mid + params[1] * md;
      boll.dn = boll.mid - params[1] * md;
      closeSum -= dataList[i - p].close;
    }
    return boll;
  });
}

// A memecoin's prices: tiny, wandering, with flat runs and jumps.
function prices(count: number, seed: number): KLineData[] {
  let state = seed;
  const next = () => ((state = (state * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  let price = 3e-8;
  return Array.from({ length: count }, (_, i) => {
    const r = next();
    if (r > 0.3) price *= 1 + (next() - 0.5) * (r > 0.97 ? 0.8 : 0.02);
    return { timestamp: i * 1000, open: price, high: price, low: price, close: price, volume: 1 };
  });
}

describe("Bollinger bands", () => {
  it.each([
    ["a full live series", prices(10_000, 7), [20, 2]],
    ["fewer points than the window", prices(12, 3), [20, 2]],
    ["exactly one window", prices(20, 5), [20, 2]],
    ["other parameters", prices(500, 11), [5, 2.5]],
    ["no points", [], [20, 2]],
  ] as const)("are the kit's own figures for %s", (_what, data, params) => {
    const calcParams = [...params];
    // A row before the first full window holds its fields undefined, where the kit's has none.
    expect(bollingerBands(data, { calcParams })).toEqual(kitBoll(data, calcParams));
  });

  it("are the kit's own figures as the series moves, written into the same rows", () => {
    const indicator = { calcParams: [20, 2] };
    const series = prices(600, 13);
    const first = bollingerBands(series.slice(0, 500), indicator);
    const row = first[300];
    // A step on keeps every row object.
    bollingerBands(series.slice(1, 501), indicator);
    expect(first[300]).toBe(row);
    // Grown by a point, moved on by one, cut below one window, grown again.
    for (const window of [series.slice(0, 501), series.slice(1, 502), series.slice(0, 12), series.slice(50, 600)]) {
      const rows = bollingerBands(window, indicator);
      expect(rows).toEqual(kitBoll(window, [20, 2]));
      expect(rows).toBe(first);
    }
  });
});
