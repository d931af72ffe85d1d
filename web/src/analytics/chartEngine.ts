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

export function createChartEngine(container: HTMLElement, options: echarts.EChartsCoreOption): ChartEngine {
  const chart = echarts.init(container, undefined, { renderer: "canvas", height: CHART_HEIGHT });
  chart.setOption(options);
  const resize = new ResizeObserver(() => chart.resize({ height: CHART_HEIGHT }));
  resize.observe(container);
  return {
    update: (next) => chart.setOption(next, { replaceMerge: ["series"] }),
    dispose: () => {
      resize.disconnect();
      chart.dispose();
    },
  };
}
