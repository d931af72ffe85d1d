import { describe, expect, it, vi } from "vitest";
import type { KLineData } from "klinecharts";
import { bollingerBands } from "../analysis/bollinger";
import { macdRows, obvRows } from "../analysis/kitIndicators";

vi.mock("klinecharts", () => ({ registerIndicator: () => {}, registerOverlay: () => {} }));
const { comprehensiveScoreIndicator, customRsiIndicator } = await import("./chartDefinitions");

type Indicator = { calcParams: unknown[] };
type Calc = (dataList: KLineData[], indicator: Indicator) => unknown[];

// A live series: wandering prices with flat runs, volumes, now and then a
// score or an RSI of the agent.
function point(i: number, random: () => number, price: number): KLineData {
  const extendData = random() > 0.2 ? { score: Math.round(random() * 1000) / 10, rsi_value: random() > 0.9 ? random() * 100 : null } : undefined;
  return { timestamp: i * 1000, open: price, high: price, low: price, close: price, volume: random() * 3, extendData };
}

function series(count: number, seed: number): { list: KLineData[]; next: (i: number) => KLineData } {
  let state = seed;
  const random = () => (state = (state * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  let price = 4e-8;
  const next = (i: number) => {
    if (random() > 0.3) price *= 1 + (random() - 0.5) * 0.05;
    return point(i, random, price);
  };
  return { list: Array.from({ length: count }, (_, i) => next(i)), next };
}

const CALCS: [string, Calc, unknown[], unknown[]][] = [
  ["BOLL", bollingerBands as Calc, [20, 2], [10, 3]],
  ["MACD", macdRows as Calc, [30, 100, 50], [12, 26, 9]],
  ["OBV", obvRows as Calc, [30], [10]],
  ["score", comprehensiveScoreIndicator.calc as unknown as Calc, [], []],
  ["RSI", customRsiIndicator.calc as unknown as Calc, [], []],
];

describe("an indicator calculated again as the kit moves its series", () => {
  it.each(CALCS)("%s: every row is the one a calculation from the first point gives", (_name, calc, params, otherParams) => {
    const { list, next } = series(3_000, 17);
    const indicator: Indicator = { calcParams: [...params] };
    const fresh = (data: KLineData[]) => structuredClone(calc(data, { calcParams: [...indicator.calcParams] }));
    // What the kit does to the list it holds, and what the panel hands it anew.
    const moves: [string, (data: KLineData[]) => KLineData[]][] = [
      ["the first load", (data) => data],
      ["a new newest point", (data) => (data.push(next(data.length)), data)],
      ["the newest point replaced", (data) => ((data[data.length - 1] = next(data.length - 1)), data)],
      ["ten points more, each replaced once", (data) => {
        for (let k = 0; k < 10; k += 1) {
          data.push(next(data.length));
          data[data.length - 1] = next(data.length - 1);
        }
        return data;
      }],
      ["a reload: the same points, the last three new", (data) => [...data.slice(0, -3), next(data.length - 3), next(data.length - 2), next(data.length - 1)]],
      ["the oldest point cut", (data) => data.slice(1)],
      ["a point in the middle replaced", (data) => data.map((c, i) => (i === 1_500 ? next(i) : c))],
      ["cut short", (data) => data.slice(0, 40)],
      ["grown again", (data) => [...data, ...Array.from({ length: 500 }, (_, k) => next(data.length + k))]],
      ["new parameters", (data) => ((indicator.calcParams = [...otherParams]), data)],
      ["no points", () => []],
    ];
    let data = list;
    for (const [move, apply] of moves) {
      data = apply(data);
      expect(structuredClone(calc(data, indicator)), move).toEqual(fresh(data));
    }
  });
});
