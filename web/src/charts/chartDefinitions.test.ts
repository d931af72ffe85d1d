import { afterEach, describe, expect, it, vi } from "vitest";
import type { KLineData } from "klinecharts";

const registered: string[] = [];
vi.mock("klinecharts", () => ({
  registerIndicator: (template: { name: string }) => registered.push(`indicator ${template.name}`),
  registerOverlay: (template: { name: string }) => registered.push(`overlay ${template.name}`),
}));

const defs = await import("./chartDefinitions");

const candle = (extendData: Record<string, unknown> | undefined): KLineData =>
  ({ timestamp: 1, open: 1, high: 1, low: 1, close: 1, volume: 1, extendData }) as KLineData;

describe("chart definitions", () => {
  afterEach(() => defs.removeTradeTooltip());

  it("registers once, indicators first, in their order", () => {
    defs.registerChartDefinitions();
    defs.registerChartDefinitions();
    expect(registered).toEqual([
      "indicator comprehensiveScore",
      "indicator customRsi",
      "overlay buyMarker",
      "overlay sellMarker",
      "overlay realBuyMarker",
      "overlay realSellMarker",
    ]);
  });

  it("draws a score only above 0 and says N/A in the tooltip otherwise", () => {
    const calc = defs.comprehensiveScoreIndicator.calc as (list: KLineData[]) => { score: number | null }[];
    const rows = calc([candle({ score: 0 }), candle(undefined), candle({ score: "7" }), candle({ score: 42.54 })]);
    expect(rows.map((r) => r.score)).toEqual([null, null, null, 42.54]);
    const tooltip = defs.comprehensiveScoreIndicator.createTooltipDataSource as unknown as (p: unknown) => {
      legends: { title: string; value: string }[];
      name: string;
      calcParamsText: string;
    };
    const indicator = { name: "comprehensiveScore", shortName: "Score", result: [...rows, { score: null }] };
    const at = (dataIndex: number) => tooltip({ indicator, crosshair: { dataIndex } });
    // The pane is titled by its human name; a candle without a score shows
    // the last score before it, N/A only before the first.
    expect(at(0)).toEqual({ name: "Score", calcParamsText: "", features: [], legends: [{ title: "", value: "N/A" }] });
    expect(at(3).legends).toEqual([{ title: "", value: "42.5" }]);
    expect(at(4).legends).toEqual([{ title: "", value: "42.5" }]);
    expect(defs.comprehensiveScoreIndicator.shortName).toBe("Score");
    const style = (defs.comprehensiveScoreIndicator.figures![0].styles as () => Record<string, unknown>)();
    expect(style).toMatchObject({ color: "#00ff88", size: 2, smooth: false, style: "solid" });
  });

  it("colours each RSI point by its value on a fixed 0-100 axis", () => {
    expect([25, 50, 75, null, 30, 70].map(defs.rsiColor)).toEqual([
      "#22c55e",
      "#eab308",
      "#ef4444",
      "#888888",
      "#eab308",
      "#eab308",
    ]);
    const styles = defs.customRsiIndicator.figures![0].styles as (p: unknown) => { color: string };
    expect(styles({ data: { current: { rsi: 25 } } }).color).toBe("#22c55e");
    expect(styles({ data: { current: { rsi: null } } }).color).toBe("#888888");
    expect(defs.customRsiIndicator.minValue).toBe(0);
    expect(defs.customRsiIndicator.maxValue).toBe(100);
    expect(defs.customRsiIndicator.shortName).toBe("RSI(14)");
    const calc = defs.customRsiIndicator.calc as (list: KLineData[]) => { rsi: number | null }[];
    expect(calc([candle({ rsi_value: 61.2 }), candle({})]).map((r) => r.rsi)).toEqual([61.2, null]);
  });

  it("takes a candle's own RSI, else the 14-difference RSI of the closes, as the agent computes it", () => {
    // Ten rises of 1 and four falls of 1 over the last 14 differences: 100 - 100 / (10 / 4 + 1).
    const steps = [1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1, -1];
    const closes = steps.reduce<number[]>((list, step) => [...list, list[list.length - 1] + step], [10]);
    const candles = closes.map((close, i) => ({ ...candle(i === 3 ? { rsi_value: 12 } : {}), close }));
    const calc = defs.customRsiIndicator.calc as (list: KLineData[]) => { rsi: number | null }[];
    const rows = calc(candles).map((r) => r.rsi);
    expect(rows.slice(0, 14)).toEqual([null, null, null, 12, ...Array(10).fill(null)]);
    // Index 14: differences 1..14 are steps[0..13]; index 15: steps[1..14].
    expect(rows[14]).toBeCloseTo(100 - 100 / (10 / 4 + 1), 10);
    expect(rows[15]).toBeCloseTo(100 - 100 / (9 / 5 + 1), 10);
    // Only rises: the average loss is 0 and the RSI 100.
    expect(calc(Array.from({ length: 15 }, (_, i) => ({ ...candle({}), close: i }))).at(-1)!.rsi).toBe(100);
    const tooltip = defs.customRsiIndicator.createTooltipDataSource as unknown as (p: unknown) => { name: string; legends: unknown[] };
    const shown = tooltip({ indicator: { name: "customRsi", shortName: "RSI(14)", result: calc(candles) }, crosshair: { dataIndex: 15 } });
    expect(shown).toMatchObject({ name: "RSI(14)", legends: [{ title: "", value: (100 - 100 / (9 / 5 + 1)).toFixed(1) }] });
  });

  it("draws a marker's circle and letter, nothing without extend data or coordinates", () => {
    const extend = { tradeType: "buy" };
    expect(defs.markerFigures(defs.MARKER_LOOKS.BUY, undefined, [{ x: 1, y: 2 }])).toEqual([]);
    expect(defs.markerFigures(defs.MARKER_LOOKS.BUY, extend, [])).toEqual([]);
    const [circle, letter] = defs.markerFigures(defs.MARKER_LOOKS.REAL_SELL, extend, [{ x: 10, y: 20 }]);
    expect(circle).toMatchObject({
      type: "circle",
      attrs: { x: 10, y: 20, r: 12 },
      styles: { color: "#3b82f6", borderColor: "#2563eb", borderSize: 2 },
    });
    expect(letter).toMatchObject({ type: "text", attrs: { text: "S", align: "center" }, styles: { color: "#ffffff", size: 11 } });
    const buy = defs.markerFigures(defs.MARKER_LOOKS.BUY, extend, [{ x: 0, y: 0 }]);
    expect(buy[0]!.styles).toMatchObject({ color: "#22c55e", borderColor: "#16a34a" });
    expect((buy[1]!.attrs as { text: string }).text).toBe("B");
  });

  it("builds the tooltip from text, never as HTML, and removes it on leaving", () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const box = defs.showTradeTooltip(
      defs.MARKER_LOOKS.SELL,
      {
        tradeType: "sell",
        price: 0.0000123,
        alignedPrice: 0.00001,
        originalTimestamp: 1,
        alignedTimestamp: 1_700_000_000_000,
        tradeData: { mint: hostile, entry_price: 0.00001, pnl: -12.345, exit_reason: hostile },
      },
      { timestamp: 1_700_000_000_000 },
      { x: 100, y: 50 },
    )!;
    expect(box.id).toBe("trade-tooltip");
    expect(box.querySelector("img")).toBeNull();
    expect(box.style.left).toBe("110px");
    expect(box.style.top).toBe("40px");
    expect(box.style.border).toContain("1px solid");
    const text = box.textContent ?? "";
    expect(text).toContain("📉 SELL SIGNAL");
    expect(text).toContain(`Token: ${hostile.slice(0, 8)}...`);
    expect(text).toContain("Sell Price: 0.0₄123 SOL");
    expect(text).toContain("Entry Price: 0.0₄1 SOL");
    expect(text).toContain("P&L: -12.35%");
    expect(text).toContain(`Reason: ${hostile}`);
    expect(document.getElementById("trade-tooltip")).toBe(box);
    defs.removeTradeTooltip();
    expect(document.getElementById("trade-tooltip")).toBeNull();

    expect(defs.showTradeTooltip(defs.MARKER_LOOKS.BUY, undefined, {}, { x: 0, y: 0 })).toBeNull();
    const buy = defs.showTradeTooltip(
      defs.MARKER_LOOKS.BUY,
      { tradeType: "buy", price: 2, alignedPrice: 2, originalTimestamp: 5, alignedTimestamp: 5, tradeData: { mint: "AbcdefghXYZ" } },
      { timestamp: 5 },
      { x: 0, y: 0 },
    )!;
    expect(buy.textContent).toContain("📈 BUY SIGNAL");
    expect(buy.textContent).toContain("Price: 2 SOL");
    expect(buy.textContent).toContain("Timestamp: 5");
    const sellWithout = defs.showTradeTooltip(
      defs.MARKER_LOOKS.SELL,
      { tradeType: "sell", price: 2, alignedPrice: 2, originalTimestamp: 5, alignedTimestamp: 5, tradeData: {} },
      {},
      { x: 0, y: 0 },
    )!;
    expect(sellWithout.textContent).toContain("Entry Price: N/A");
    expect(sellWithout.textContent).toContain("P&L: 0.00%");
    expect(sellWithout.textContent).toContain("Reason: Manual");
    expect(document.querySelectorAll("#trade-tooltip")).toHaveLength(1);
  });
});
