// The one place that touches Apache ECharts: the portfolio chart draws on a
// canvas from an options object, takes every new options object with its
// series replaced one to one, follows its box's width and goes away with it.
import { LineChart, LinesChart, ScatterChart } from "echarts/charts";
import { GridComponent, TooltipComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { CHART_HEIGHT, chartItem, drawsLarge, hoverLook } from "./chartOptions";
import type { ChartSeries } from "./chartSeries";

echarts.use([LineChart, LinesChart, ScatterChart, GridComponent, TooltipComponent, CanvasRenderer]);

export type ChartEngine = {
  /** Draws new options; `opening`: the first of newly loaded data, drawn as a new chart (with its opening animation). */
  update: (options: echarts.EChartsCoreOption, drawn: ChartSeries, opening?: boolean) => void;
  dispose: () => void;
};

// A short history's markers are listed on the chart's box with their pixel
// places (the browser tests point at them); a long one is left out so that
// frequent updates stay cheap.
const LISTED_POINTS = 100;

// The segment count is the data's; the colours and the pixel places need
// the chart laid out.
function describe(container: HTMLElement, chart: echarts.EChartsType, drawn: ChartSeries): void {
  const colours = drawn.segmentColours;
  container.dataset.segmentCount = String(colours.length);
  if (colours.length > LISTED_POINTS) {
    delete container.dataset.segmentColours;
    delete container.dataset.points;
    return;
  }
  container.dataset.segmentColours = colours.join(",");
  // The markers belong to the segments: a lone point draws none.
  const markers = colours.length === 0 ? [] : drawn.points;
  const places = markers.map((p) => {
    const [x, y] = chart.convertToPixel({ gridIndex: 0 }, [p.x, p.y]) as number[];
    return [Math.round(x), Math.round(y), p.colour];
  });
  container.dataset.points = JSON.stringify(places);
}

// The layer of the hover looks, above the chart's own: hovering repaints it alone.
const HOVER_LEVEL = 1;

// In large mode a series is one path with no hover look of its own: the
// hovered marker or segment is drawn again over it in the look the short
// history's items take, and the pointer turns into a hand as over them.
function followHover(chart: echarts.EChartsType, drawn: () => ChartSeries): () => void {
  const zr = chart.getZr();
  // Made at the first hover, once the chart's own layer is on the page: a
  // layer is put above those there before it only.
  let looks: { marker: echarts.graphic.Circle; segment: echarts.graphic.Line } | null = null;
  const made = () => {
    if (looks) return looks;
    looks = {
      marker: new echarts.graphic.Circle({ silent: true, ignore: true, zlevel: HOVER_LEVEL }),
      segment: new echarts.graphic.Line({ silent: true, ignore: true, zlevel: HOVER_LEVEL }),
    };
    zr.add(looks.marker);
    zr.add(looks.segment);
    return looks;
  };
  const pixel = (at: [number, number]) => chart.convertToPixel({ gridIndex: 0 }, at) as number[];
  const hide = () => {
    if (looks && !looks.marker.ignore) looks.marker.attr({ ignore: true });
    if (looks && !looks.segment.ignore) looks.segment.attr({ ignore: true });
  };
  chart.on("mousemove", (event) => {
    const { seriesId, dataIndex } = event as echarts.ECElementEvent;
    const current = drawn();
    const item = drawsLarge(current) ? chartItem(current, seriesId, dataIndex) : undefined;
    hide();
    if (item === undefined) return;
    zr.setCursorStyle("pointer");
    const look = hoverLook(item, pixel);
    const { marker, segment } = made();
    if (look.marker) marker.attr({ ignore: false, shape: look.shape, style: look.style });
    else segment.attr({ ignore: false, shape: look.shape, style: look.style });
  });
  chart.on("mouseout", hide);
  chart.on("globalout", hide);
  return hide;
}

// Options are handed over in one task and drawn by ECharts in its next
// frame (its lazy update): taking the options and laying out and painting
// the chart are two pieces of work, not one long task.
const LAZY: echarts.SetOptionOpts = { lazyUpdate: true };
// ECharts animates only the first options of a chart, drawn at once: an
// opening that is animated (a short history, cheap to draw) starts over
// from them.
const ANEW: echarts.SetOptionOpts = { notMerge: true };
const REPLACING: echarts.SetOptionOpts = { replaceMerge: ["series"], lazyUpdate: true };

export function createChartEngine(container: HTMLElement, options: echarts.EChartsCoreOption, drawn: ChartSeries): ChartEngine {
  const chart = echarts.init(container, undefined, { renderer: "canvas", height: CHART_HEIGHT });
  let latest = drawn;
  let described = false;
  // Once ECharts reports the drawing of the latest options finished (after
  // the opening animation of a short history), the box lists its markers
  // and says how many segments are on the canvas. A chart set up before its
  // data (no point at all) says nothing.
  chart.on("finished", () => {
    if (described || latest.points.length === 0) return;
    describe(container, chart, latest);
    described = true;
    container.dataset.drawnSegments = String(latest.segmentColours.length);
  });
  // An opening drawn in ECharts' next frame keeps the box unseen until
  // then, rather than showing the chart set up before its data: the canvas
  // then also turns into pixels in the frame after the one ECharts draws in.
  chart.on("rendered", () => {
    if (container.style.visibility === "hidden") container.style.visibility = "";
  });
  const hideHover = followHover(chart, () => latest);
  // The width the chart is laid out for.
  let width = container.clientWidth;
  // `layOutNow`: the lazy options are laid out at once by a resize (which
  // also takes the box's width) and painted in ECharts' next frame.
  const draw = (next: echarts.EChartsCoreOption, nextDrawn: ChartSeries, how: echarts.SetOptionOpts, opening = false, layOutNow = false) => {
    latest = nextDrawn;
    described = false;
    if (nextDrawn.points.length > 0) container.dataset.segmentCount = String(nextDrawn.segmentColours.length);
    // The box set up unseen takes its place on the page with its data, and
    // the page may grow a scroll bar with it: the chart takes the box's
    // width now, while it holds no more than its axes, rather than being
    // laid out and painted for the old width and then a second time.
    if (opening && !layOutNow && container.clientWidth !== width) {
      width = container.clientWidth;
      chart.resize({ height: CHART_HEIGHT });
    }
    if (opening && how.lazyUpdate) container.style.visibility = "hidden";
    chart.setOption(next, how);
    if (layOutNow) {
      width = container.clientWidth;
      chart.resize({ height: CHART_HEIGHT });
    }
  };
  draw(options, drawn, LAZY);
  // The observer reports the box once at the start, at the width just drawn:
  // only a change of width is worth a new layout of every marker.
  const resize = new ResizeObserver(() => {
    if (container.clientWidth === width) return;
    width = container.clientWidth;
    hideHover();
    chart.resize({ height: CHART_HEIGHT });
    if (described) describe(container, chart, latest);
  });
  resize.observe(container);
  // A long history is laid out in a task of its own and painted in
  // ECharts' next frame: ECharts lays out a pending lazy update when
  // resized, without painting. Laying out thousands of items, and painting
  // them with the browser turning the canvas into pixels, are then two
  // tasks, where one would take them all. Options that come before the
  // task runs take the place of those waiting.
  const channel = new MessageChannel();
  let posted: (() => void) | null = null;
  channel.port1.onmessage = () => {
    const run = posted;
    posted = null;
    run?.();
  };
  const post = (run: () => void) => {
    if (posted === null) channel.port2.postMessage(null);
    posted = run;
  };
  // Whether the options waiting are an opening.
  let openingWaits = false;
  return {
    update: (next, nextDrawn, opening = false) => {
      hideHover();
      const first = opening || (posted !== null && openingWaits);
      if (drawsLarge(nextDrawn)) {
        // Unseen until drawn, as any lazy opening.
        if (first) container.style.visibility = "hidden";
        openingWaits = first;
        post(() => draw(next, nextDrawn, REPLACING, first, true));
        return;
      }
      posted = null;
      draw(next, nextDrawn, first ? ANEW : REPLACING, first);
    },
    dispose: () => {
      posted = null;
      channel.port1.close();
      resize.disconnect();
      chart.dispose();
    },
  };
}
