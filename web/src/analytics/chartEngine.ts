// The one place that touches Apache ECharts: the portfolio chart draws on a
// canvas from an options object, takes every new options object with its
// series replaced one to one, follows its box's width and goes away with it.
import { LineChart, LinesChart, ScatterChart } from "echarts/charts";
import { GridComponent, TooltipComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { CHART_HEIGHT } from "./chartOptions";

echarts.use([LineChart, LinesChart, ScatterChart, GridComponent, TooltipComponent, CanvasRenderer]);

export type ChartEngine = {
  update: (options: echarts.EChartsCoreOption) => void;
  dispose: () => void;
};

// A short history's markers are listed on the chart's box with their pixel
// places (the browser tests point at them); a long one is left out so that
// frequent updates stay cheap.
const LISTED_POINTS = 100;

type Series = { type?: string; data?: { value?: number[]; itemStyle?: { color?: string }; lineStyle?: { color?: string } }[] };

function describe(container: HTMLElement, chart: echarts.EChartsType, options: echarts.EChartsCoreOption): void {
  const series = (options.series ?? []) as Series[];
  const segments = series.find((s) => s.type === "lines")?.data ?? [];
  const markers = series.find((s) => s.type === "scatter")?.data ?? [];
  container.dataset.segmentCount = String(segments.length);
  if (segments.length > LISTED_POINTS) {
    delete container.dataset.segmentColours;
    delete container.dataset.points;
    return;
  }
  container.dataset.segmentColours = segments.map((d) => d.lineStyle?.color ?? "").join(",");
  const places = markers.map((d) => {
    const [x, y] = chart.convertToPixel({ seriesIndex: series.indexOf(series.find((s) => s.type === "scatter")!) }, d.value ?? [0, 0]) as number[];
    return [Math.round(x), Math.round(y), d.itemStyle?.color ?? ""];
  });
  container.dataset.points = JSON.stringify(places);
}

export function createChartEngine(container: HTMLElement, options: echarts.EChartsCoreOption): ChartEngine {
  const chart = echarts.init(container, undefined, { renderer: "canvas", height: CHART_HEIGHT });
  let latest = options;
  chart.setOption(options);
  describe(container, chart, options);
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
    update: (next) => {
      latest = next;
      chart.setOption(next, { replaceMerge: ["series"] });
      describe(container, chart, next);
    },
    dispose: () => {
      resize.disconnect();
      chart.dispose();
    },
  };
}
