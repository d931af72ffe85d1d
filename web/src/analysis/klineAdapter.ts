// The Live Charts chart's one door to the candle-chart kit (KLineChart):
// creation with the chart's look, and every chart operation the panel uses,
// each guarded so that a missing operation or a throwing one is logged and
// the panel carries on. The shared indicators and markers are registered by
// charts/chartDefinitions.ts; the panel only creates them by name.
import {
  dispose,
  init,
  type Chart,
  type DataLoader,
  type DeepPartial,
  type IndicatorCreate,
  type KLineData,
  type OverlayCreate,
  type Period,
  type Styles,
  type VisibleRange,
} from "klinecharts";
import { CHART_NUMBER_FORMAT } from "../charts/numberFormat";
import type { ChartMode } from "./chartSettings";
import { BAR_SPACE_LIMITS, BOTTOM_GAP, fitBarSpace, LEGEND_MARGIN, LIVE_FIT_LIMITS, legendBottom, topGap } from "./chartFit";

const LOG = "[LiveKLineChart]";
const FONT = "Inter, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif";
const CANDLE_PANE = "candle_pane";
// Room right of the newest bar (the kit's default, set so the fit can count on it).
const RIGHT_OFFSET = 80;
// The legend's rows all start at the pane's left edge: a strip this wide sees each of them.
const LEGEND_STRIP = 48;
// Fit and legend room settle within this many drawn frames.
const SETTLE_ROUNDS = 3;

// Runs `fn` once the kit has drawn what it was just handed (it lays out in a
// microtask and draws in the next frame).
export function afterDrawn(fn: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(fn));
}

export type CandleLook = "candle_solid" | "candle" | "area";

// The kit's candle type for the panel's mode and chart type.
export function candleType(mode: ChartMode, look: CandleLook): "area" | "candle_solid" | "candle_stroke" {
  if (mode === "live" || look === "area") return "area";
  return look === "candle" ? "candle_stroke" : "candle_solid";
}

export const AREA_STYLE = {
  lineSize: 2,
  lineColor: "#3b82f6",
  value: "close",
  smooth: true,
  backgroundColor: [
    { offset: 0, color: "rgba(59, 130, 246, 0.1)" },
    { offset: 1, color: "rgba(59, 130, 246, 0.05)" },
  ],
  point: { show: false },
};

const UP = "#26A69A";
const DOWN = "#EF5350";
const FLAT = "#3b82f6";

// The chart's styles for a mode and a chart type.
export function chartStyles(mode: ChartMode, look: CandleLook): DeepPartial<Styles> {
  const axis = { tickText: { size: 11, weight: 400, color: "#ffffff", family: FONT } };
  const crossLabel = {
    show: true,
    size: 11,
    weight: 500,
    color: "#ffffff",
    family: FONT,
    backgroundColor: "#1a1a2e",
    borderColor: "#3b82f6",
    borderSize: 1,
  };
  const crossLine = { show: true, size: 1, color: "#ffffff" };
  const type = candleType(mode, look);
  const candle: DeepPartial<Styles["candle"]> =
    mode === "live"
      ? { type, area: AREA_STYLE, tooltip: { title: { show: false } } }
      : {
          type,
          bar: {
            upColor: UP,
            downColor: DOWN,
            noChangeColor: FLAT,
            upBorderColor: UP,
            downBorderColor: DOWN,
            noChangeBorderColor: FLAT,
            upWickColor: UP,
            downWickColor: DOWN,
            noChangeWickColor: FLAT,
          },
          priceMark: {
            high: { show: true, color: UP, textFamily: FONT },
            low: { show: true, color: DOWN, textFamily: FONT },
          },
          tooltip: {
            showRule: "always",
            showType: "standard",
            // The header above the chart names the token and the bar its
            // timeframe: the legend starts with the prices, a row shorter.
            title: { show: false },
            legend: {
              template: [
                { title: "T: ", value: "{time}" },
                { title: "O: ", value: "{open}" },
                { title: "C: ", value: "{close}" },
                { title: "H: ", value: "{high}" },
                { title: "L: ", value: "{low}" },
                { title: "V: ", value: "{volume}" },
              ],
            },
          },
        };
  return {
    grid: {
      show: true,
      horizontal: { show: true, size: 1, color: "#2a2a2a", style: "solid" },
      vertical: { show: true, size: 1, color: "#2a2a2a", style: "solid" },
    },
    candle,
    xAxis: { show: true, ...axis },
    yAxis: { show: true, ...axis },
    crosshair: {
      show: true,
      horizontal: { show: true, line: crossLine, text: crossLabel },
      vertical: { show: true, line: crossLine, text: crossLabel },
    },
    // The indicators' last values are read in their legends. Their marks on
    // the price axis (three Bollinger bands, three MACD lines) covered the
    // axis's own labels, each a box over half a label, so they are not drawn.
    indicator: { lastValueMark: { show: false, text: { color: "#ffffff", size: 11, weight: 500 } } },
    separator: { size: 1, color: "#333" },
  } as DeepPartial<Styles>;
}

// The chart of the panel, or nothing when the kit refused to create one.
export type KlineChart = ReturnType<typeof wrap>;

export function createKlineChart(container: HTMLElement, mode: ChartMode, look: CandleLook): KlineChart | null {
  try {
    const chart = init(container, {
      locale: "en-US",
      timezone: "UTC",
      layout: { barSpaceLimit: BAR_SPACE_LIMITS },
      ...CHART_NUMBER_FORMAT,
    });
    if (!chart) throw new Error("the kit created no chart");
    // The kit's own styles, kept to start each mode's look from.
    const kitStyles = JSON.stringify(chart.getStyles());
    chart.setStyles(chartStyles(mode, look));
    const wrapped = wrap(chart, container, mode, kitStyles);
    wrapped.setBarSpace(6);
    chart.setOffsetRightDistance(RIGHT_OFFSET);
    return wrapped;
  } catch (error) {
    console.error(`${LOG} Failed to initialize chart:`, error);
    return null;
  }
}

function wrap(chart: Chart, container: HTMLElement, initialMode: ChartMode, kitStyles: string) {
  let mode = initialMode;
  // Runs one kit call; a failure is logged and answers `fallback`.
  const call = <T>(name: string, body: () => T, fallback: T): T => {
    try {
      return body();
    } catch (error) {
      console.error(`${LOG} ${name} failed:`, error);
      return fallback;
    }
  };
  // The size the chart was last laid out for, and the container's size when
  // the page was last laid out, kept by an observer: the series asks for a
  // new layout every 100 ms while trades arrive, and reading the box's size
  // then would make the browser lay the whole page out at once, in the
  // middle of the frame's work.
  let size = "";
  const boxSize = () => `${container.clientWidth}x${container.clientHeight}`;
  let laidOut = boxSize();
  const observer =
    typeof ResizeObserver === "function"
      ? new ResizeObserver(() => {
          laidOut = boxSize();
          if (size !== "" && laidOut !== size) resize(false);
        })
      : null;
  observer?.observe(container);
  let reservedGap: number | null = null;
  // The fit on load while it holds: the series' length and the pane width it was made for.
  let fit: { count: number; width: number } | null = null;
  let fitting = false;
  const paneWidth = () => chart.getSize(CANDLE_PANE, "main")?.width ?? 0;
  const applyFit = (): boolean => {
    const width = paneWidth();
    if (!fit || width === fit.width) return false;
    fit.width = width;
    fitting = true;
    try {
      const space = fitBarSpace(width - RIGHT_OFFSET, fit.count, mode === "live" ? LIVE_FIT_LIMITS : BAR_SPACE_LIMITS);
      if (space !== null) chart.setBarSpace(space);
      chart.scrollToRealTime();
    } finally {
      fitting = false;
    }
    return true;
  };
  // The user's own zoom or scroll ends the fit.
  const release = () => {
    if (!fitting) fit = null;
  };
  chart.subscribeAction("onZoom", release);
  chart.subscribeAction("onScroll", release);

  // Keeps the prices below the legend the kit drew at the price pane's top
  // (its rows wrap in a narrow pane): the legend's height is read from the
  // drawn pixels, so it follows whatever the legend says. Answers whether
  // the room changed.
  const reserveLegendSpace = (): boolean => {
    const overlay = chart.getDom(CANDLE_PANE, "main")?.querySelectorAll("canvas")[1];
    const height = chart.getSize(CANDLE_PANE, "main")?.height ?? 0;
    const context = overlay?.getContext("2d", { willReadFrequently: true });
    if (!overlay || !context || overlay.width === 0 || overlay.clientWidth === 0 || height <= 0) return false;
    const ratio = overlay.width / overlay.clientWidth;
    const strip = Math.min(overlay.width, Math.round(LEGEND_STRIP * ratio));
    const pixels = context.getImageData(0, 0, strip, overlay.height).data;
    const rows: boolean[] = [];
    for (let y = 0; y < overlay.height; y += 1) {
      let ink = false;
      for (let x = 0; x < strip && !ink; x += 1) ink = pixels[(y * strip + x) * 4 + 3] > 0;
      rows.push(ink);
    }
    const bottom = legendBottom(rows);
    const gap = bottom === null ? null : topGap(bottom / ratio + LEGEND_MARGIN, height);
    if (gap === null || gap === reservedGap) return false;
    reservedGap = gap;
    chart.overrideYAxis({ paneId: CANDLE_PANE, gap: { top: gap, bottom: BOTTOM_GAP } });
    return true;
  };

  // What the chart shows, on its box (browser checks read it): the visible
  // range of the series, the bar space, the price pane's width, and where
  // the highest shown price lies, in pixels from the pane's top.
  const describe = () => {
    const range = chart.getVisibleRange();
    const list = chart.getDataList();
    let highest: { dataIndex: number; value: number } | null = null;
    for (let i = Math.max(0, range.from); i < Math.min(range.to, list.length); i += 1) {
      if (!highest || list[i].high > highest.value) highest = { dataIndex: i, value: list[i].high };
    }
    const top = highest ? (chart.convertToPixel(highest, { paneId: CANDLE_PANE }) as { y?: number }).y : undefined;
    const view = {
      ...range,
      count: list.length,
      barSpace: chart.getBarSpace().bar,
      width: paneWidth(),
      highestY: typeof top === "number" ? Math.round(top * 10) / 10 : null,
    };
    container.setAttribute("data-view", JSON.stringify(view));
  };

  const resize = (force: boolean) => {
    const next = observer ? laidOut : boxSize();
    if (!force && next === size) return;
    size = next;
    call("resize", () => chart.resize(), undefined);
    afterDrawn(() => settle(0));
  };

  const settle = (round: number) =>
    call(
      "settle",
      () => {
        const refitted = applyFit();
        const moved = reserveLegendSpace();
        if ((refitted || moved) && round < SETTLE_ROUNDS) afterDrawn(() => settle(round + 1));
        else describe();
      },
      undefined,
    );

  return {
    container,
    setTimezone: (zone: string) => call("setTimezone", () => chart.setTimezone(zone), undefined),
    // The kit reloads its data on every symbol or period it is given; an
    // unchanged one is not given again.
    setSymbol: (ticker: string) =>
      call(
        "setSymbol",
        () => {
          if (chart.getSymbol()?.ticker !== ticker) chart.setSymbol({ ticker, pricePrecision: 12, volumePrecision: 2 });
        },
        undefined,
      ),
    setPeriod: (period: Period) =>
      call(
        "setPeriod",
        () => {
          const current = chart.getPeriod();
          if (current?.type !== period.type || current?.span !== period.span) chart.setPeriod(period);
        },
        undefined,
      ),
    setDataLoader: (loader: DataLoader) => call("setDataLoader", () => chart.setDataLoader(loader), undefined),
    resetData: () => call("resetData", () => chart.resetData(), undefined),
    setStyles: (styles: DeepPartial<Styles>) => call("setStyles", () => chart.setStyles(styles), undefined),
    setCandleLook: (mode: ChartMode, look: CandleLook) =>
      call(
        "setStyles",
        () => chart.setStyles({ candle: mode === "live" ? { type: "area", area: AREA_STYLE } : { type: candleType(mode, look) } } as DeepPartial<Styles>),
        undefined,
      ),
    // Another mode on the same chart: its panes and canvases stay, the look
    // is the mode's as a new chart would have it (the kit's own styles, then
    // the mode's), and the next series is fitted by the mode's limits.
    setMode: (next: ChartMode, look: CandleLook) =>
      call(
        "setMode",
        () => {
          if (next === mode) return;
          mode = next;
          fit = null;
          chart.setStyles(JSON.parse(kitStyles) as DeepPartial<Styles>);
          chart.setStyles(chartStyles(next, look));
        },
        undefined,
      ),
    setBarSpace: (space: number) => call("setBarSpace", () => chart.setBarSpace(space), undefined),
    // An indicator in its own pane of `height` (stacked on the pane when asked).
    createIndicator: (indicator: IndicatorCreate, height: number | null, stacked = false) =>
      call(
        `createIndicator ${indicator.name}`,
        () => {
          const id = chart.createIndicator(indicator, stacked);
          if (height !== null && indicator.paneId) chart.setPaneOptions({ id: indicator.paneId, height });
          return id;
        },
        null,
      ),
    overrideIndicator: (override: IndicatorCreate) => call("overrideIndicator", () => chart.overrideIndicator(override), false),
    removeIndicator: (filter: { paneId?: string; name?: string }) => call("removeIndicator", () => chart.removeIndicator(filter), false),
    createOverlay: (overlay: OverlayCreate) => call("createOverlay", () => chart.createOverlay(overlay) as string | null, null),
    removeOverlay: (filter: { groupId?: string }) => call("removeOverlay", () => chart.removeOverlay(filter), false),
    getDataList: (): KLineData[] => call("getDataList", () => chart.getDataList(), []),
    getVisibleRange: (): VisibleRange | null => call("getVisibleRange", () => chart.getVisibleRange(), null),
    zoomAtCoordinate: (scale: number, duration: number) =>
      call("zoomAtCoordinate", () => chart.zoomAtCoordinate(scale, undefined, duration), undefined),
    scrollToRealTime: (duration?: number) => call("scrollToRealTime", () => chart.scrollToRealTime(duration), undefined),
    // A loaded series fills the price pane: all of it, at the widest bar
    // that fits, the newest at the right. The fit holds until the user
    // zooms or scrolls: `settle` fits again when the pane's width changed
    // (the price axis takes its width from the labels of what is shown).
    fitToData: (count: number) =>
      call(
        "fitToData",
        () => {
          fit = count > 0 ? { count, width: -1 } : null;
          applyFit();
        },
        undefined,
      ),
    // Once the kit has drawn: the fit follows the pane's width, the prices
    // keep clear of the legend, and what the chart shows is written on its
    // box. What one step changes can move the other (a new price range
    // re-labels the axis), so it runs again after a change, a few times at most.
    settle: () => settle(0),
    // Lays the chart out again when its container's size changed (a new
    // layout of an unchanged size would only redraw).
    resize: (force = false) => resize(force),
    dispose: () => {
      observer?.disconnect();
      call("dispose", () => dispose(container), undefined);
    },
  };
}
