// The one place that touches Apache ECharts: the portfolio chart draws on a
// canvas from an options object, takes every new options object with its
// series replaced one to one, follows its box's width and goes away with it.
import { LineChart, LinesChart, ScatterChart } from "echarts/charts";
import { GridComponent, TooltipComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { CHART_HEIGHT } from "./chartOptions";
import type { ChartSeries } from "./chartSeries";

echarts.use([LineChart, LinesChart, ScatterChart, GridComponent, TooltipComponent, CanvasRenderer]);

export type ChartEngine = {
  update: (options: echarts.EChartsCoreOption, drawn: ChartSeries) => void;
  dispose: () => void;
};

// A short history's markers are listed on the chart's box with their pixel
// places (the browser tests point at them); a long one is left out so that
// frequent updates stay cheap.
const LISTED_POINTS = 100;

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

export function createChartEngine(container: HTMLElement, options: echarts.EChartsCoreOption, drawn: ChartSeries): ChartEngine {
  const chart = echarts.init(container, undefined, { renderer: "canvas", height: CHART_HEIGHT });
  let latest = drawn;
  // A long history is drawn over several frames: the box says how many
  // segments are on the canvas once ECharts has drawn the last of them.
  chart.on("finished", () => {
    container.dataset.drawnSegments = String(latest.segmentColours.length);
  });
  chart.setOption(options);
  describe(container, chart, drawn);
  // The observer reports the box once at the start, at the width just drawn:
  // only a change of width is worth a new layout of every marker.
  let width = container.clientWidth;
  const resize = new ResizeObserver(() => {
    if (container.clientWidth === width) return;
    width = container.clientWidth;
    chart.resize({ height: CHART_HEIGHT });
    describe(container, chart, latest);
  });
  resize.observe(container);
  return {
    update: (next, nextDrawn) => {
      latest = nextDrawn;
      chart.setOption(next, { replaceMerge: ["series"] });
      describe(container, chart, nextDrawn);
    },
    dispose: () => {
      resize.disconnect();
      chart.dispose();
    },
  };
}
