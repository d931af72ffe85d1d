// The portfolio chart's options for Apache ECharts, from its series data
// (chartSeries.ts): for each kind of step one `lines` series of its coloured
// segments and one scatter series of its markers, every item styled by its
// series, so that no item carries options of its own.
import type { EChartsCoreOption } from "echarts/core";
import { KINDS, type ChartSeries } from "./chartSeries";
import { NEUTRAL_COLOUR, type StepPoint } from "./portfolioData";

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

// A long history is drawn a hundred items of each series a frame rather than
// in one piece, so that no task of the page runs long while the chart fills
// in; a short one (up to 200 items a series) is drawn at once.
export const PROGRESSIVE_ITEMS = 100;
const PROGRESSIVE = { progressive: PROGRESSIVE_ITEMS, progressiveThreshold: 2 * PROGRESSIVE_ITEMS };

export const segmentSeriesId = (kind: string) => `segments-${kind}`;
export const markerSeriesId = (kind: string) => `markers-${kind}`;

export function chartOptions(chart: ChartSeries, card: TooltipCardFn): EChartsCoreOption {
  const { points, kinds } = chart;
  const grid = { left: 70, right: 30, top: 30, bottom: 40 };
  const shadow = { shadowColor: "rgba(0, 0, 0, 0.3)", shadowOffsetX: 2, shadowOffsetY: 2, shadowBlur: 3 };

  const series: unknown[] =
    points.length === 0
      ? [{ type: "line", name: "Portfolio Value", data: [], color: NEUTRAL_COLOUR }]
      : [
          ...KINDS.map((kind) => ({
            type: "lines",
            id: segmentSeriesId(kind),
            name: `${kind} Segments`,
            coordinateSystem: "cartesian2d",
            polyline: false,
            silent: false,
            cursor: "pointer",
            lineStyle: { color: kinds[kind].colour, width: 4, opacity: 1, ...shadow },
            emphasis: { lineStyle: { width: 6, shadowBlur: 10, shadowColor: "rgba(255, 255, 255, 0.6)" } },
            // ECharts keeps flat coordinates aside and one number per segment.
            dimensions: ["value"],
            data: kinds[kind].segments,
            tooltip: { show: false },
            ...PROGRESSIVE,
            z: 2,
          })),
          ...KINDS.map((kind) => ({
            type: "scatter",
            id: markerSeriesId(kind),
            name: "Portfolio Value",
            cursor: "pointer",
            symbol: "circle",
            symbolSize: 12,
            dimensions: ["x", "y"],
            data: kinds[kind].markers,
            itemStyle: { color: kinds[kind].colour, borderColor: "#ffffff", borderWidth: 2 },
            emphasis: { scale: 1.5, itemStyle: { color: "#ffffff", borderColor: kinds[kind].colour, borderWidth: 3 } },
            ...PROGRESSIVE,
            z: 3,
          })),
        ];
  const pointOfMarker = (seriesId: string | undefined, dataIndex: number | undefined): StepPoint | undefined => {
    const kind = KINDS.find((k) => markerSeriesId(k) === seriesId);
    if (kind === undefined || dataIndex === undefined) return undefined;
    const index = kinds[kind].markerPoints[dataIndex];
    return index === undefined ? undefined : points[index];
  };

  return {
    backgroundColor: "rgba(20, 20, 30, 0.95)",
    textStyle: { fontFamily: "Inter, sans-serif" },
    // A long history is not animated: animating thousands of markers costs
    // the page more than half a second of work when the view opens.
    animation: points.length <= ANIMATED_POINTS,
    animationDuration: 1000,
    animationEasing: "quarticOut",
    // Updates come up to ten times a second: they are drawn at once, since
    // an animation of thousands of markers would still run at the next one.
    animationDurationUpdate: 0,
    // The margins are fixed: measuring every label to fit the plot into
    // outer bounds first is work the first draw does not need.
    grid: { ...grid, outerBoundsMode: "none" },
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
      formatter: (params: { seriesId?: string; dataIndex?: number }) => {
        const point = pointOfMarker(params.seriesId, params.dataIndex);
        return point ? card(point) : "";
      },
    },
    series,
  };
}
