import { describe, expect, it } from "vitest";
import { chartOptions, tooltipPosition } from "./chartOptions";
import { buildChartData, stepPoints, type ClosedTrade, type StepPoint } from "./portfolioData";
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

describe("chart options", () => {
  const card = () => document.createElement("div");

  it("draws each step as a segment coloured by its direction, markers in the point's colour", () => {
    const data = buildChartData(
      [10, 10.5, 10.2, 10.2005].map((v, i) => ({ timestamp: 1_700_000_000 + i, portfolio_value: v })),
      {},
      0,
    );
    const options = chartOptions(data, card) as { series: { type: string; data: { name?: string; lineStyle?: { color: string }; itemStyle?: { color: string } }[] }[] };
    const [segments, markers] = options.series;
    expect(segments.type).toBe("lines");
    expect(segments.data.map((d) => [d.name, d.lineStyle?.color])).toEqual([
      ["Profit Segment 0", "#10B981"],
      ["Loss Segment 1", "#EF4444"],
      ["Neutral Segment 2", "#3B82F6"],
    ]);
    expect(markers.data.map((d) => d.itemStyle?.color)).toEqual(["#3B82F6", "#10B981", "#EF4444", "#3B82F6"]);
  });

  it("a single point draws no segment and no marker", () => {
    const options = chartOptions(buildChartData([{ timestamp: 1, portfolio_value: 3 }], {}, 0), card) as { series: { data: unknown[] }[] };
    expect(options.series.map((s) => s.data.length)).toEqual([0, 0]);
  });

  it("with no point keeps one empty series named Portfolio Value", () => {
    const options = chartOptions({ points: [], starting_value: 1, current_value: 1, peak_value: 1, total_return_pct: 0 }, card) as {
      series: { name: string; data: unknown[]; color: string }[];
    };
    expect(options.series).toEqual([expect.objectContaining({ name: "Portfolio Value", data: [], color: "#3B82F6" })]);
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
