import { describe, expect, it } from "vitest";
import { chartItem, chartOptions, hoverLook, LARGE_POINTS, MARKER_SIZE, markerSeriesId, OUTLINE_SERIES_ID, segmentSeriesId, tooltipPosition } from "./chartOptions";
import { chartSeries } from "./chartSeries";
import { buildChartData, LOSS_COLOUR, NEUTRAL_COLOUR, PROFIT_COLOUR, stepPoints, type ClosedTrade, type StepPoint } from "./portfolioData";
import { pointDate, tooltipCard } from "./tooltip";

const T0 = Date.UTC(2026, 0, 5, 15, 30);

function point(fields: Partial<StepPoint> = {}): StepPoint {
  const [p] = stepPoints([{ timestamp: T0, value: 10.5, trade_pnl: 0.2, cumulative_pnl: 0.7, trade_id: "abcdef1234567890", mint_address: "Mint", token_symbol: "PEPE", token_name: "Pepe", ...fields }]);
  return { ...p, change: 0.5, ...fields };
}

const texts = (node: HTMLElement) => Array.from(node.querySelectorAll("div")).map((d) => d.firstChild?.textContent);

describe("tooltip card", () => {
  it("keeps markup in a token name as text", () => {
    const card = tooltipCard(point({ token_name: "<img src=x onerror=alert(1)>" }), undefined);
    expect(card.querySelectorAll("img")).toHaveLength(0);
    expect(card.textContent).toContain("<img src=x onerro");
  });

  it("loads a token image only from https or data URLs", () => {
    expect(tooltipCard(point({ token_image: "https://cdn/x.png" }), undefined).querySelector("img")?.getAttribute("src")).toBe("https://cdn/x.png");
    const card = tooltipCard(point({ token_image: "http://tracker/x.png" }), undefined);
    expect(card.querySelector("img")).toBeNull();
    expect(card.textContent).toContain("🪙");
  });

  it("shows the trade's P&L, its share of the amount, the reason, the duration and the short id", () => {
    const trade: ClosedTrade = { id: "abcdef1234567890", pnl: -0.1, amountSOL: 0.5, close_reason: "Stop Loss", openDate: 1_767_600_000, closeDate: 1_767_603_660 };
    const card = tooltipCard(point(), trade);
    expect(card.textContent).toContain("-20.0%");
    expect(card.textContent).toContain("-0.100000000 SOL");
    expect(card.textContent).toContain("🛑 Stop Loss");
    expect(card.textContent).toContain("Duration: 1h 1m");
    expect(card.textContent).toContain("ID: abcdef12...");
    expect(texts(card)).toEqual(expect.arrayContaining(["Portfolio", "Change", "Total P&L"]));
    expect(card.textContent).toContain("+0.500000000");
  });

  it("without a mint shows no header; without a trade the point's P&L and Manual Close", () => {
    const card = tooltipCard(point({ mint_address: undefined, trade_id: undefined }), undefined);
    expect(card.textContent).not.toContain("PEPE");
    expect(card.textContent).toContain("🔴 Manual Close");
    expect(card.textContent).not.toContain("ID:");
  });

  it("writes the date in US English on a 12-hour clock, and Invalid Date for a bad time", () => {
    expect(pointDate(Number.NaN)).toEqual({ date: "Invalid Date", time: "Invalid Time" });
    const { date, time } = pointDate(T0);
    expect(date).toMatch(/^[A-Z][a-z]{2}, [A-Z][a-z]{2} \d{1,2}, 2026$/);
    expect(time).toMatch(/^\d{1,2}:\d{2} [AP]M$/);
  });
});

describe("chart series and options", () => {
  const card = (point: StepPoint) => {
    const node = document.createElement("div");
    node.textContent = `card ${point.y}`;
    return node;
  };
  const T = 1_700_000_000;
  const stepped = () =>
    chartSeries(buildChartData([10, 10.5, 10.2, 10.2005].map((v, i) => ({ timestamp: T + i, portfolio_value: v })), {}, 0));
  type Series = { type: string; id?: string; name: string; data: ArrayLike<number>; lineStyle?: { color: string }; itemStyle?: { color: string }; emphasis?: { itemStyle?: { borderColor: string } } };
  type Options = { series: Series[]; tooltip: { formatter: (params: { seriesId?: string; dataIndex?: number }) => HTMLElement | string } };
  const ms = (i: number) => (T + i) * 1000;

  it("groups each step's segment by its direction and each marker by its point's step, in flat numbers", () => {
    const drawn = stepped();
    expect(drawn.segmentColours).toEqual([PROFIT_COLOUR, LOSS_COLOUR, NEUTRAL_COLOUR]);
    expect(Array.from(drawn.kinds.Profit.segments)).toEqual([2, ms(0), 10, ms(1), 10.5]);
    expect(Array.from(drawn.kinds.Loss.segments)).toEqual([2, ms(1), 10.5, ms(2), 10.2]);
    expect(Array.from(drawn.kinds.Neutral.segments)).toEqual([2, ms(2), 10.2, ms(3), 10.2005]);
    // The first point has no step: a neutral marker, like the last one.
    expect(Array.from(drawn.kinds.Neutral.markerPoints)).toEqual([0, 3]);
    expect(Array.from(drawn.kinds.Neutral.markers)).toEqual([ms(0), 10, ms(3), 10.2005]);
    expect(Array.from(drawn.kinds.Profit.markerPoints)).toEqual([1]);
    expect(Array.from(drawn.kinds.Loss.markerPoints)).toEqual([2]);
    expect(Array.from(drawn.markers)).toEqual([ms(0), 10, ms(1), 10.5, ms(2), 10.2, ms(3), 10.2005]);
  });

  it("draws each group as one segment series and one marker series in its colour, the tooltip naming the marker's own point", () => {
    const options = chartOptions(stepped(), card) as Options;
    const byType = (type: string) => options.series.filter((s) => s.type === type);
    expect(byType("lines").map((s) => [s.lineStyle?.color, s.data.length])).toEqual([
      [PROFIT_COLOUR, 5],
      [LOSS_COLOUR, 5],
      [NEUTRAL_COLOUR, 5],
    ]);
    expect(byType("scatter").map((s) => [s.name, s.itemStyle?.color, s.emphasis?.itemStyle?.borderColor, s.data.length])).toEqual([
      ["Portfolio Value", PROFIT_COLOUR, PROFIT_COLOUR, 2],
      ["Portfolio Value", LOSS_COLOUR, LOSS_COLOUR, 2],
      ["Portfolio Value", NEUTRAL_COLOUR, NEUTRAL_COLOUR, 4],
    ]);
    const [, , neutral] = byType("scatter");
    const text = (params: { seriesId?: string; dataIndex?: number }) => {
      const shown = options.tooltip.formatter(params);
      return typeof shown === "string" ? shown : shown.textContent;
    };
    expect(text({ seriesId: neutral.id, dataIndex: 1 })).toBe("card 10.2005");
    expect(text({ seriesId: byType("scatter")[1].id, dataIndex: 0 })).toBe("card 10.2");
    expect(text({ seriesId: byType("lines")[0].id, dataIndex: 0 })).toBe("");
    expect(text({ seriesId: neutral.id, dataIndex: 2 })).toBe("");
  });

  it("a single point draws no segment and no marker", () => {
    const drawn = chartSeries(buildChartData([{ timestamp: 1, portfolio_value: 3 }], {}, 0));
    expect(drawn.segmentColours).toEqual([]);
    const options = chartOptions(drawn, card) as Options;
    expect(options.series.map((s) => s.data.length)).toEqual([0, 0, 0, 0, 0, 0]);
  });

  it("with no point keeps one empty series named Portfolio Value", () => {
    const drawn = chartSeries({ points: [], starting_value: 1, current_value: 1, peak_value: 1, total_return_pct: 0, closed_only: true });
    const options = chartOptions(drawn, card) as { series: { name: string; data: unknown[]; color: string }[] };
    expect(options.series).toEqual([expect.objectContaining({ name: "Portfolio Value", data: [], color: "#3B82F6" })]);
  });

  it.each([
    ["a short history item by item", 4, false],
    ["a history at the limit item by item", LARGE_POINTS, false],
    ["a longer one in large mode", LARGE_POINTS + 1, true],
  ])("draws %s, every series in one go, animated only item by item", (_, count, large) => {
    // Up, flat, down, flat: steps of every kind.
    const values = Array.from({ length: count }, (_, i) => [10, 10.01, 10.01, 10][i % 4]);
    const drawn = chartSeries(buildChartData(values.map((v, i) => ({ timestamp: T + i, portfolio_value: v })), {}, 0));
    const options = chartOptions(drawn, card) as { animation: boolean; series: { large: boolean; largeThreshold: number; progressive: number }[] };
    expect(options.animation).toBe(!large);
    // Large mode adds the markers' outlines.
    expect(options.series).toHaveLength(large ? 7 : 6);
    for (const series of options.series) {
      expect(series.large).toBe(large);
      expect(series.largeThreshold).toBe(0);
      expect(series.progressive).toBe(0);
    }
  });

  it("keeps a kind with no item of its own out of large mode in a long history", () => {
    // Steps that alternate up and down: no neutral segment; the first point's marker is the only neutral one.
    const values = Array.from({ length: LARGE_POINTS + 1 }, (_, i) => 10 + (i % 2) * 0.01);
    const drawn = chartSeries(buildChartData(values.map((v, i) => ({ timestamp: T + i, portfolio_value: v })), {}, 0));
    const options = chartOptions(drawn, card) as { series: { id: string; large: boolean; data: ArrayLike<number> }[] };
    expect(options.series.map((series) => [series.id, series.data.length > 0, series.large])).toEqual([
      [segmentSeriesId("Profit"), true, true],
      [segmentSeriesId("Loss"), true, true],
      [segmentSeriesId("Neutral"), false, false],
      [OUTLINE_SERIES_ID, true, true],
      [markerSeriesId("Profit"), true, true],
      [markerSeriesId("Loss"), true, true],
      [markerSeriesId("Neutral"), true, true],
    ]);
  });

  it("draws a long history's markers as discs in their colour inside white discs, the outline its stroke would paint", () => {
    const values = Array.from({ length: LARGE_POINTS + 1 }, (_, i) => [10, 10.01, 10.01, 10][i % 4]);
    const drawn = chartSeries(buildChartData(values.map((v, i) => ({ timestamp: T + i, portfolio_value: v })), {}, 0));
    type Scatter = { id: string; symbolSize: number; silent?: boolean; data: ArrayLike<number>; itemStyle: { color: string; borderWidth?: number } };
    const scatter = (chartOptions(drawn, card) as { series: (Scatter & { type: string })[] }).series.filter((s) => s.type === "scatter");
    const [outline, ...markers] = scatter;
    expect(outline).toMatchObject({ id: OUTLINE_SERIES_ID, symbolSize: MARKER_SIZE + 2, itemStyle: { color: "#ffffff" } });
    expect(outline.data).toBe(drawn.markers);
    expect(outline.silent).toBeFalsy();
    expect(markers.map((m) => [m.itemStyle.color, m.symbolSize, m.itemStyle.borderWidth, m.silent])).toEqual([
      [PROFIT_COLOUR, MARKER_SIZE - 2, undefined, true],
      [LOSS_COLOUR, MARKER_SIZE - 2, undefined, true],
      [NEUTRAL_COLOUR, MARKER_SIZE - 2, undefined, true],
    ]);
  });

  it("finds a hovered marker or segment by its series and index and gives it its hover look", () => {
    const drawn = stepped();
    const toPixel = ([x, y]: [number, number]) => [x - ms(0), 100 - y];
    const loss = chartItem(drawn, markerSeriesId("Loss"), 0);
    expect(loss).toEqual({ kind: "Loss", marker: true, point: 2, at: [ms(2), 10.2] });
    expect(hoverLook(loss!, toPixel)).toEqual({
      marker: true,
      shape: { cx: 2000, cy: 89.8, r: 9 },
      style: { fill: "#ffffff", stroke: LOSS_COLOUR, lineWidth: 3 },
    });
    const rise = chartItem(drawn, segmentSeriesId("Profit"), 0);
    expect(rise).toEqual({ kind: "Profit", marker: false, from: [ms(0), 10], to: [ms(1), 10.5] });
    expect(hoverLook(rise!, toPixel)).toEqual({
      marker: false,
      shape: { x1: 0, y1: 90, x2: 1000, y2: 89.5 },
      style: { stroke: PROFIT_COLOUR, lineWidth: 6, shadowBlur: 10, shadowColor: "rgba(255, 255, 255, 0.6)", shadowOffsetX: 2, shadowOffsetY: 2 },
    });
    expect(chartItem(drawn, markerSeriesId("Neutral"), 1)).toMatchObject({ point: 3 });
    // An outline is its point's marker, whatever the kind.
    expect(chartItem(drawn, OUTLINE_SERIES_ID, 2)).toEqual(loss);
    expect(chartItem(drawn, OUTLINE_SERIES_ID, 3)).toEqual(chartItem(drawn, markerSeriesId("Neutral"), 1));
    for (const [seriesId, index] of [
      [OUTLINE_SERIES_ID, 4],
      [markerSeriesId("Loss"), 1],
      [segmentSeriesId("Loss"), 1],
      [markerSeriesId("Loss"), -1],
      [markerSeriesId("Loss"), null],
      ["elsewhere", 0],
    ] as const) {
      expect(chartItem(drawn, seriesId, index)).toBeUndefined();
    }
  });

  it.each([
    ["centred above a point in the lower half", [200, 300], [150, 300 - 15 - 100]],
    ["below a point in the upper half", [200, 100], [150, 115]],
    ["kept 5 px inside the left edge", [20, 100], [5, 115]],
    ["kept 5 px inside the right edge", [590, 100], [600 - 100 - 5, 115]],
  ])("places the tooltip %s", (_, at, expected) => {
    expect(tooltipPosition(at, { contentSize: [100, 100], viewSize: [600, 400] })).toEqual(expected);
  });
});
