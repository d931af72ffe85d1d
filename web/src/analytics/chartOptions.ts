// The portfolio chart's options for Apache ECharts: the coloured segments
// are one `lines` series (one item per pair of neighbours, each with its own
// colour and name) and the markers one scatter series, so a history of
// thousands of trades stays two series for the chart to lay out.
import type { EChartsCoreOption } from "echarts/core";
import { NEUTRAL_COLOUR, segmentsOf, stepPoints, type ChartData, type StepPoint } from "./portfolioData";

const AXIS_LINE = "rgba(255, 255, 255, 0.2)";
const GRID_LINE = "rgba(255, 255, 255, 0.1)";
export const CHART_HEIGHT = 400;
export const ANIMATED_POINTS = 500;

function axisStyle() {
  return {
    axisLine: { show: true, lineStyle: { color: AXIS_LINE } },
    axisTick: { show: true, lineStyle: { color: AXIS_LINE } },
    splitLine: { show: true, lineStyle: { color: GRID_LINE } },
    axisLabel: { color: "#ffffff" },
  };
}

type TooltipSize = { contentSize: number[]; viewSize: number[] };

/** Centred on the point, at least 5 px inside both edges; above it in the lower half, else below. */
export function tooltipPosition(point: number[], size: TooltipSize, plotTop = 0, plotBottom = size.viewSize[1]): number[] {
  const [width, height] = size.contentSize;
  const [viewWidth] = size.viewSize;
  const x = Math.max(5, Math.min(point[0] - width / 2, viewWidth - width - 5));
  const lowerHalf = point[1] > (plotTop + plotBottom) / 2;
  return [x, lowerHalf ? point[1] - 15 - height : point[1] + 15];
}

export type TooltipCardFn = (point: StepPoint) => HTMLElement;

export function chartOptions(data: ChartData, card: TooltipCardFn): EChartsCoreOption {
  const points = stepPoints(data.points);
  const segments = segmentsOf(points);
  const grid = { left: 70, right: 30, top: 30, bottom: 40 };
  const shadow = { shadowColor: "rgba(0, 0, 0, 0.3)", shadowOffsetX: 2, shadowOffsetY: 2, shadowBlur: 3 };

  const series: unknown[] =
    points.length === 0
      ? [{ type: "line", name: "Portfolio Value", data: [], color: NEUTRAL_COLOUR }]
      : [
          {
            type: "lines",
            name: "Segments",
            coordinateSystem: "cartesian2d",
            polyline: false,
            silent: false,
            cursor: "pointer",
            lineStyle: { width: 4, opacity: 1, ...shadow },
            emphasis: { lineStyle: { width: 6, shadowBlur: 10, shadowColor: "rgba(255, 255, 255, 0.6)" } },
            data: segments.map((s) => ({
              name: s.name,
              coords: [
                [s.from.x, s.from.y],
                [s.to.x, s.to.y],
              ],
              lineStyle: { color: s.colour },
            })),
            tooltip: { show: false },
            z: 2,
          },
          {
            type: "scatter",
            name: "Portfolio Value",
            cursor: "pointer",
            symbol: "circle",
            symbolSize: 12,
            // The markers belong to the segments: a lone point draws nothing.
            data: segments.length === 0 ? [] : points.map((p, index) => ({
              value: [p.x, p.y],
              index,
              itemStyle: { color: p.colour, borderColor: "#ffffff", borderWidth: 2 },
              emphasis: { itemStyle: { color: "#ffffff", borderColor: p.colour, borderWidth: 3 } },
            })),
            emphasis: { scale: 1.5 },
            z: 3,
          },
        ];

  return {
    backgroundColor: "rgba(20, 20, 30, 0.95)",
    textStyle: { fontFamily: "Inter, sans-serif" },
    animationDuration: 1000,
    animationEasing: "quarticOut",
    // A long history is drawn at once: animating thousands of markers costs
    // the page more than half a second of work when the view opens.
    animationThreshold: ANIMATED_POINTS,
    // Updates come up to ten times a second: they are drawn at once, since
    // an animation of thousands of markers would still run at the next one.
    animationDurationUpdate: 0,
    grid,
    legend: { show: false },
    xAxis: {
      type: "time",
      ...axisStyle(),
      axisLabel: {
        color: "#ffffff",
        formatter: { year: "{yyyy}", month: "{MMM} {yyyy}", day: "{MMM} {dd}", hour: "{MMM} {dd}", minute: "{MMM} {dd}", second: "{MMM} {dd}", millisecond: "{MMM} {dd}", none: "{MMM} {dd}" },
      },
    },
    yAxis: {
      type: "value",
      scale: true,
      name: "Portfolio Value (SOL)",
      nameLocation: "middle",
      nameGap: 50,
      nameTextStyle: { color: "#ffffff" },
      ...axisStyle(),
    },
    tooltip: {
      trigger: "item",
      renderMode: "html",
      appendTo: "body",
      backgroundColor: "transparent",
      borderWidth: 0,
      padding: 0,
      extraCssText: "box-shadow: none; border-radius: 16px;",
      textStyle: { color: "#ffffff", fontSize: 13, fontWeight: 500 },
      position: (point: number[], _params: unknown, _dom: unknown, _rect: unknown, size: TooltipSize) =>
        tooltipPosition(point, size, grid.top, size.viewSize[1] - grid.bottom),
      formatter: (params: { seriesType?: string; dataIndex?: number }) => {
        const point = params.seriesType === "scatter" && params.dataIndex !== undefined ? points[params.dataIndex] : undefined;
        return point ? card(point) : "";
      },
    },
    series,
  };
}
