// The portfolio chart's options for Apache ECharts, from its series data
// (chartSeries.ts): for each kind of step one `lines` series of its coloured
// segments and one scatter series of its markers, every item styled by its
// series, so that no item carries options of its own. A long history is
// drawn in ECharts' large mode (see `LARGE_POINTS`).
import type { EChartsCoreOption } from "echarts/core";
import { KINDS, SEGMENT_NUMBERS, type ChartSeries } from "./chartSeries";
import { colourOf, kindOfChange, NEUTRAL_COLOUR, type Kind, type StepPoint } from "./portfolioData";

const AXIS_LINE = "rgba(255, 255, 255, 0.2)";
const GRID_LINE = "rgba(255, 255, 255, 0.1)";
export const CHART_HEIGHT = 400;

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

// Above this many points every series is drawn in ECharts' large mode: its
// items become one path, laid out from flat numbers and stroked or filled
// once (a series of segments casts its shadow once), instead of a graphic
// element per item with its own styles and states; thousands of trades then
// take a few milliseconds to draw rather than hundreds. Large mode has no
// hover styles of its own: the chart's engine draws the hovered item's.
// A short history keeps an element per item and is drawn at once too.
export const LARGE_POINTS = 200;
export const drawsLarge = (chart: ChartSeries) => chart.points.length > LARGE_POINTS;

/** The hover look of a segment: wider, with a white glow. */
export const SEGMENT_EMPHASIS = { width: 6, shadowBlur: 10, shadowColor: "rgba(255, 255, 255, 0.6)" };
/** The hover look of a marker: half as large again, white with an outline in its colour. */
export const MARKER_SIZE = 12;
export const MARKER_EMPHASIS = { scale: 1.5, fill: "#ffffff", borderWidth: 3 };

export const segmentSeriesId = (kind: string) => `segments-${kind}`;
export const markerSeriesId = (kind: string) => `markers-${kind}`;
/** In large mode, the white discs under every marker that make their outlines. */
export const OUTLINE_SERIES_ID = "marker-outlines";
const OUTLINE_WIDTH = 2;

/** The segment lines' own look: their colour comes from their kind. */
export const SEGMENT_STYLE = { width: 4, opacity: 1, shadowColor: "rgba(0, 0, 0, 0.3)", shadowOffsetX: 2, shadowOffsetY: 2, shadowBlur: 3 };

/** An item of the chart in data coordinates: a marker with its point's index, or a segment. */
export type ChartItem =
  | { kind: Kind; marker: true; point: number; at: [number, number] }
  | { kind: Kind; marker: false; from: [number, number]; to: [number, number] };

/** The hover look of an item in large mode, where ECharts draws none: a circle or a line in pixels with its style. */
export type HoverLook =
  | { marker: true; shape: { cx: number; cy: number; r: number }; style: Record<string, string | number> }
  | { marker: false; shape: { x1: number; y1: number; x2: number; y2: number }; style: Record<string, string | number> };

/** The look the item takes on hover with an element of its own, `toPixel` placing its data coordinates. */
export function hoverLook(item: ChartItem, toPixel: (at: [number, number]) => number[]): HoverLook {
  const colour = colourOf(item.kind);
  if (item.marker) {
    const [cx, cy] = toPixel(item.at);
    const r = (MARKER_SIZE * MARKER_EMPHASIS.scale) / 2;
    return { marker: true, shape: { cx, cy, r }, style: { fill: MARKER_EMPHASIS.fill, stroke: colour, lineWidth: MARKER_EMPHASIS.borderWidth } };
  }
  const [x1, y1] = toPixel(item.from);
  const [x2, y2] = toPixel(item.to);
  const { shadowOffsetX, shadowOffsetY } = SEGMENT_STYLE;
  const { width, shadowBlur, shadowColor } = SEGMENT_EMPHASIS;
  return {
    marker: false,
    shape: { x1, y1, x2, y2 },
    style: { stroke: colour, lineWidth: width, shadowBlur, shadowColor, shadowOffsetX, shadowOffsetY },
  };
}

/** The item at `dataIndex` of the series `seriesId`, or undefined when there is none. */
export function chartItem(chart: ChartSeries, seriesId: string | undefined, dataIndex: number | null | undefined): ChartItem | undefined {
  if (dataIndex === null || dataIndex === undefined || dataIndex < 0) return undefined;
  if (seriesId === OUTLINE_SERIES_ID) {
    const m = chart.markers;
    if (dataIndex * 2 >= m.length) return undefined;
    return { kind: kindOfChange(chart.points[dataIndex].change), marker: true, point: dataIndex, at: [m[dataIndex * 2], m[dataIndex * 2 + 1]] };
  }
  for (const kind of KINDS) {
    const group = chart.kinds[kind];
    if (seriesId === markerSeriesId(kind)) {
      if (dataIndex >= group.markerPoints.length) return undefined;
      const m = group.markers;
      return { kind, marker: true, point: group.markerPoints[dataIndex], at: [m[dataIndex * 2], m[dataIndex * 2 + 1]] };
    }
    if (seriesId === segmentSeriesId(kind)) {
      const at = dataIndex * SEGMENT_NUMBERS;
      const s = group.segments;
      if (at + SEGMENT_NUMBERS > s.length) return undefined;
      return { kind, marker: false, from: [s[at + 1], s[at + 2]], to: [s[at + 3], s[at + 4]] };
    }
  }
  return undefined;
}

// A marker's white outline, drawn in large mode as a white disc as wide as
// the marker's stroked border reaches, under a disc of the marker's colour
// as wide as the border leaves it: a lone marker has the pixels of a disc
// with its border stroked (where markers overlap, their colours lie over
// every outline), filled twice, where stroking thousands of circles in one
// path takes the browser several times as long to turn into pixels.
function outlines(chart: ChartSeries) {
  return {
    type: "scatter",
    id: OUTLINE_SERIES_ID,
    name: "Portfolio Value",
    cursor: "pointer",
    symbol: "circle",
    symbolSize: MARKER_SIZE + OUTLINE_WIDTH,
    dimensions: ["x", "y"],
    data: chart.markers,
    itemStyle: { color: "#ffffff" },
    large: true,
    largeThreshold: 0,
    progressive: 0,
    z: 3,
  };
}

export function chartOptions(chart: ChartSeries, card: TooltipCardFn): EChartsCoreOption {
  const { points, kinds } = chart;
  // Never drawn over several frames: large mode draws the longest history
  // ECharts is handed here in one go. ECharts fails on an empty series in
  // large mode (a kind with no step of its own): that one stays small.
  const large = drawsLarge(chart);
  const mode = (items: ArrayLike<number>) => ({ large: large && items.length > 0, largeThreshold: 0, progressive: 0 });
  const grid = { left: 70, right: 30, top: 30, bottom: 40 };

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
            lineStyle: { color: kinds[kind].colour, ...SEGMENT_STYLE },
            emphasis: { lineStyle: SEGMENT_EMPHASIS },
            // ECharts keeps flat coordinates aside and one number per segment.
            dimensions: ["value"],
            data: kinds[kind].segments,
            tooltip: { show: false },
            ...mode(kinds[kind].segments),
            // ECharts clears the canvas layer of a lines series' level when
            // it draws it; left unset, that level is one of its own: a
            // second full-size canvas made, cleared and composited for
            // nothing.
            zlevel: 0,
            z: 2,
          })),
          ...(large ? [outlines(chart)] : []),
          ...KINDS.map((kind) => ({
            type: "scatter",
            id: markerSeriesId(kind),
            name: "Portfolio Value",
            cursor: "pointer",
            symbol: "circle",
            dimensions: ["x", "y"],
            data: kinds[kind].markers,
            ...(large
              ? // Inside the white disc under it, which takes the hover.
                { symbolSize: MARKER_SIZE - OUTLINE_WIDTH, itemStyle: { color: kinds[kind].colour }, silent: true }
              : {
                  symbolSize: MARKER_SIZE,
                  itemStyle: { color: kinds[kind].colour, borderColor: "#ffffff", borderWidth: OUTLINE_WIDTH },
                  emphasis: {
                    scale: MARKER_EMPHASIS.scale,
                    itemStyle: { color: MARKER_EMPHASIS.fill, borderColor: kinds[kind].colour, borderWidth: MARKER_EMPHASIS.borderWidth },
                  },
                }),
            ...mode(kinds[kind].markers),
            z: 3,
          })),
        ];
  const pointOfMarker = (seriesId: string | undefined, dataIndex: number | undefined): StepPoint | undefined => {
    const item = chartItem(chart, seriesId, dataIndex);
    return item?.marker ? points[item.point] : undefined;
  };

  return {
    backgroundColor: "rgba(20, 20, 30, 0.95)",
    textStyle: { fontFamily: "Inter, sans-serif" },
    // Only a history drawn item by item is animated: ECharts has no
    // animation for large mode's paths.
    animation: !large,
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
