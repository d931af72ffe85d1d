// The candle chart panel of the Live Charts view: the token metrics header,
// the bar of modes and timeframes, the chart (price with Bollinger bands and
// the user's trades, then OBV, score, RSI and MACD panes) and its
// information bar. The kit sits behind klineAdapter.ts; the series and their
// updates are seriesFeed.ts's.
import { memo, useCallback, useEffect, useReducer, useRef, useState } from "react";
import type { KLineData, OverlayCreate } from "klinecharts";
import { useNativeEvent } from "../components/useNativeEvent";
import { useTradingConfiguration } from "../components/useTradingConfiguration";
import { MARKER_GROUP } from "../charts/markers";
import { registerChartDefinitions } from "../charts/chartDefinitions";
import { invoke } from "../ipc";
import {
  autoFitFactor,
  chartSettingsOf,
  macdParameters,
  tickerOf,
  timeframeEntries,
  DEFAULT_MACD,
  type ChartMode,
} from "./chartSettings";
import { bollingerBands } from "./bollinger";
import { macdRows, obvRows } from "./kitIndicators";
import { afterDrawn, createKlineChart, type CandleLook, type KlineChart } from "./klineAdapter";
import { liveTradeMarkers, type MarkedTrade } from "./liveMarkers";
import { TokenMetrics } from "./panels";
import { SeriesFeed } from "./seriesFeed";
import { useTokenEvents } from "./useTokenUpdates";
import { periodOf, type TradeTick } from "./seriesMath";
import s from "./LiveKLineChart.module.css";

type TokenRecord = Record<string, unknown> & { symbol?: string };

export type LiveKLineChartProps = {
  selectedMint: string;
  chartMode?: ChartMode;
  chartType?: CandleLook;
  timeframe?: string;
  isLiveMode?: boolean;
  sharedTokenData?: TokenRecord | null;
  tradeTokenData?: TokenRecord | null;
  tokenMetadata?: TokenRecord | null;
  showControls?: boolean;
  onChartModeChange?: (mode: ChartMode) => void;
  onTimeframeChange?: (timeframe: string) => void;
};

type MacdPayload = { fast_period?: unknown; slow_period?: unknown; signal_period?: unknown };

const LOG = "[LiveKLineChart]";
const MARKERS_AFTER_MS = 500;
const LEGEND_MEASURE_MS = 1000;
const MACD_PANE = "macd_pane";

function localZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

// Timers of one owner, all cleared together.
function useTimers() {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = useCallback((fn: () => void, ms: number) => {
    const handle = setTimeout(() => {
      timers.current.delete(handle);
      fn();
    }, ms);
    timers.current.add(handle);
    return handle;
  }, []);
  const cancel = useCallback((handle: ReturnType<typeof setTimeout> | null) => {
    if (handle === null) return;
    clearTimeout(handle);
    timers.current.delete(handle);
  }, []);
  useEffect(() => {
    const owned = timers.current;
    return () => {
      for (const handle of owned) clearTimeout(handle);
      owned.clear();
    };
  }, []);
  return { later, cancel };
}

function LiveKLineChartPanel({
  selectedMint,
  chartMode = "ohlcv",
  chartType = "candle_solid",
  timeframe = "1s",
  sharedTokenData,
  tradeTokenData,
  tokenMetadata,
  showControls = true,
  onChartModeChange,
  onTimeframeChange,
}: LiveKLineChartProps) {
  const { globalConfig } = useTradingConfiguration();
  const [currentTimeframe, setCurrentTimeframe] = useState(timeframe);
  const [processing, setProcessing] = useState(false);
  const [chartVersion, setChartVersion] = useState(0);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const canvas = useRef<HTMLDivElement | null>(null);
  const chart = useRef<KlineChart | null>(null);
  const synced = useRef(false);
  // What the user chose on this chart before the agent's settings arrived:
  // the settings' mode and timeframe never undo it.
  const chosen = useRef({ mode: false, timeframe: false });
  const lastTimeframeProp = useRef(timeframe);
  const scoreMints = useRef(new Set<string>());
  const frameAsked = useRef(false);
  const { later, cancel } = useTimers();

  const latest = useRef({ selectedMint, sharedTokenData, tradeTokenData, tokenMetadata, onChartModeChange, onTimeframeChange });
  latest.current = { selectedMint, sharedTokenData, tradeTokenData, tokenMetadata, onChartModeChange, onTimeframeChange };
  const ticker = useCallback(
    () => tickerOf(latest.current.selectedMint, latest.current.tradeTokenData, latest.current.sharedTokenData, latest.current.tokenMetadata),
    [],
  );

  // The information bar shows the count of points: the panel is drawn again
  // when that count changed, at most once per frame (a trade that only moves
  // the newest point costs no drawing of the panel).
  const feedRef = useRef<SeriesFeed | null>(null);
  const shownPoints = useRef(0);
  if (feedRef.current === null) {
    const feed = new SeriesFeed({
      invoke,
      now: Date.now,
      ticker,
      onChange: () => {
        if (frameAsked.current || feed.displayed().length === shownPoints.current) return;
        frameAsked.current = true;
        requestAnimationFrame(() => {
          frameAsked.current = false;
          redraw();
        });
      },
    });
    feedRef.current = feed;
  }
  const feed = feedRef.current;
  feed.setMode(chartMode);
  // The mode a new chart is created in, and the mode the chart shows.
  const modeRef = useRef(chartMode);
  modeRef.current = chartMode;
  const chartModeShown = useRef(chartMode);

  // ---- chart creation ------------------------------------------------------------

  useEffect(() => {
    registerChartDefinitions();
    let created: KlineChart | null = null;
    let alive = true;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const create = () => {
      const host = canvas.current;
      if (!alive || !host) return;
      if (host.clientWidth === 0 || host.clientHeight === 0) {
        timers.push(setTimeout(create, 100));
        return;
      }
      created = createKlineChart(host, modeRef.current, chartType);
      if (!created) return;
      const c = created;
      let pushed = 0;
      let legendMeasured = 0;
      let initsPending = 0;
      chart.current = c;
      chartModeShown.current = modeRef.current;
      feed.setMode(modeRef.current);
      feed.attach(c);
      c.setTimezone(localZone());
      c.setDataLoader({
        getBars: async ({ type, callback }) => {
          try {
            if (type === "init") {
              initsPending += 1;
              let series: KLineData[];
              try {
                series = await feed.answerInit();
              } finally {
                initsPending -= 1;
              }
              callback(series, false);
              // A new series fills the pane, and its prices keep clear of the legend once it is drawn.
              c.fitToData(series.length);
              afterDrawn(() => c.settle());
              // What the kit was handed last, in which mode and of which token (the benchmark and the browser checks read it).
              c.container.setAttribute("data-drawn", `${feed.mode}:${series.length}`);
              c.container.setAttribute("data-drawn-mint", feed.mint);
            }
            else if (type === "update") callback([...feed.displayed()], false);
            else callback([], false);
          } catch (error) {
            console.error(`${LOG} data loader failed:`, error);
            callback([], false);
          }
        },
        // Each update handed to the kit is counted on the container (the benchmark reads it).
        subscribeBar: ({ callback }) =>
          feed.subscribe((candle: KLineData) => {
            callback(candle);
            // New values may wrap the legend onto another row: its room is measured again, once a second at most.
            const now = Date.now();
            if (now - legendMeasured >= LEGEND_MEASURE_MS) {
              legendMeasured = now;
              afterDrawn(() => c.settle());
            }
            pushed += 1;
            c.container.setAttribute("data-pushed", String(pushed));
          }),
        unsubscribeBar: () => feed.subscribe(null),
      });
      c.setSymbol(ticker());
      c.setPeriod({ type: "second", span: 1 });
      // The kit is asked for its series again once the panel has settled
      // (its first ask may have come before the token). Not while an answer
      // is still on its way: that one carries the series as it is then, and
      // the kit would take in (and draw) the whole series twice, as it keeps
      // both answers.
      timers.push(setTimeout(() => initsPending === 0 && c.resetData(), 250));
      c.createIndicator({ name: "OBV", paneId: "obv_pane", calc: obvRows }, 35);
      c.createIndicator({ name: "comprehensiveScore", paneId: "score_pane" }, 35);
      c.createIndicator({ name: "customRsi", paneId: "rsi_pane" }, 80);
      c.overrideIndicator({
        name: "customRsi",
        paneId: "rsi_pane",
        styles: { lines: [{ style: "solid", smooth: false, size: 2, color: "#06b6d4", dashedValue: [] }] },
      });
      c.createIndicator({ name: "BOLL", paneId: "candle_pane", calcParams: [20, 2], calc: bollingerBands }, null, true);
      // MACD comes last: its pane is created once the periods are known.
      invoke<MacdPayload>("get_macd_config")
        .then(macdParameters, () => [...DEFAULT_MACD])
        .then((calcParams) => {
          if (alive && chart.current === c) c.createIndicator({ name: "MACD", paneId: MACD_PANE, calcParams, precision: 9, calc: macdRows }, 35);
        });
      timers.push(setTimeout(() => c.resize(true), 200));
      setChartVersion((n) => n + 1);
    };
    create();
    return () => {
      alive = false;
      timers.forEach(clearTimeout);
      feed.attach(null);
      if (created) {
        created.dispose();
        if (chart.current === created) chart.current = null;
      }
    };
  }, [chartType, feed, ticker]);

  // A new mode keeps the chart (its panes and canvases): its look becomes
  // the mode's and the kit loads the mode's series afresh, as into a new chart.
  useEffect(() => {
    const c = chart.current;
    if (!c || chartMode === chartModeShown.current) return;
    chartModeShown.current = chartMode;
    c.setMode(chartMode, chartType);
    feed.attach(c);
    c.resetData();
  }, [chartMode, chartType, chartVersion, feed]);

  // ---- the token -------------------------------------------------------------------

  const markersTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const loadMarkers = useCallback(async () => {
    const mint = latest.current.selectedMint;
    const c = chart.current;
    if (!mint || !c) return;
    let trades: MarkedTrade[];
    try {
      const answer = await invoke<unknown>("get_trades_by_mint", { mint });
      trades = Array.isArray(answer) ? (answer as MarkedTrade[]) : [];
    } catch (error) {
      console.error(`${LOG} Failed to load trade markers:`, error);
      return;
    }
    if (chart.current !== c || latest.current.selectedMint !== mint || trades.length === 0) return;
    c.removeOverlay({ groupId: MARKER_GROUP });
    const letters: string[] = [];
    for (const overlay of liveTradeMarkers(trades, c.getDataList(), Date.now())) {
      if (c.createOverlay(overlay as OverlayCreate)) letters.push(overlay.extendData?.tradeType === "sell" ? "S" : "B");
    }
    // The canvas shows the markers; the attributes say which (browser checks read them).
    c.container.setAttribute("data-marker-count", String(letters.length));
    c.container.setAttribute("data-markers", letters.join(""));
    if (!scoreMints.current.has(mint)) {
      c.createIndicator({ name: "comprehensiveScore", paneId: "score_pane" }, 35);
      scoreMints.current.add(mint);
    }
  }, []);

  // The markers once the series of the token is there; a pending load is replaced.
  const scheduleMarkers = useCallback(() => {
    cancel(markersTimer.current);
    markersTimer.current = later(() => {
      markersTimer.current = null;
      void feed.loadCurrent().then(loadMarkers);
    }, MARKERS_AFTER_MS);
  }, [cancel, later, feed, loadMarkers]);

  const shownMint = useRef("");
  useEffect(() => {
    if (!selectedMint) {
      shownMint.current = "";
      feed.select("");
      return;
    }
    if (selectedMint !== shownMint.current) {
      shownMint.current = selectedMint;
      scoreMints.current.clear();
      feed.select(selectedMint);
      chart.current?.setSymbol(ticker());
      later(() => void feed.loadCurrent(), 100);
    }
    scheduleMarkers();
  }, [selectedMint, chartVersion, chartMode, feed, later, scheduleMarkers, ticker]);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    c.setSymbol(ticker());
    const handle = later(() => c.resize(), 100);
    return () => cancel(handle);
  }, [chartVersion, selectedMint, later, cancel, ticker]);

  // ---- mode and timeframe ------------------------------------------------------------

  // Once, with the settings and a chart: the mode and timeframe the agent trades on.
  useEffect(() => {
    if (synced.current || !globalConfig || chartVersion === 0) return;
    synced.current = true;
    const wanted = chartSettingsOf(globalConfig);
    if (!chosen.current.mode && wanted.mode !== chartMode) latest.current.onChartModeChange?.(wanted.mode);
    if (!chosen.current.timeframe && wanted.timeframe !== currentTimeframe) {
      setCurrentTimeframe(wanted.timeframe);
      feed.setTimeframe(wanted.timeframe);
      chart.current?.setPeriod(periodOf(wanted.timeframe));
      latest.current.onTimeframeChange?.(wanted.timeframe);
    }
  }, [globalConfig, chartVersion, chartMode, currentTimeframe, feed]);

  // Before that sync, the view's timeframe stands.
  useEffect(() => {
    if (synced.current || timeframe === lastTimeframeProp.current) return;
    lastTimeframeProp.current = timeframe;
    setCurrentTimeframe(timeframe);
    feed.setTimeframe(timeframe);
    if (chartMode === "ohlcv") void feed.loadOhlcv();
  }, [timeframe, chartMode, feed]);

  useEffect(() => {
    feed.setTimeframe(currentTimeframe);
  }, [currentTimeframe, feed]);

  const chooseTimeframe = useCallback(
    async (value: string) => {
      if (value === currentTimeframe) return;
      chosen.current.timeframe = true;
      setProcessing(true);
      setCurrentTimeframe(value);
      feed.setTimeframe(value);
      chart.current?.setPeriod(periodOf(value));
      if (chartMode === "ohlcv") {
        await feed.loadOhlcv();
        chart.current?.resetData();
      }
      latest.current.onTimeframeChange?.(value);
      later(() => setProcessing(false), 300);
    },
    [currentTimeframe, chartMode, feed, later],
  );

  // ---- events ---------------------------------------------------------------------

  const following = selectedMint !== "";
  useTokenEvents("transaction-update", selectedMint, (trades) => feed.onTransactions(trades as readonly TradeTick[]));
  useNativeEvent("candle-closed", (payload) => feed.onCandleClosed(payload), following);

  // The user's own trades of the token move its markers.
  const tradeOfToken = (payload: unknown): boolean => {
    const record = payload as { mint?: unknown; closed_trade?: { mint?: unknown } } | null;
    return record?.mint === latest.current.selectedMint || record?.closed_trade?.mint === latest.current.selectedMint;
  };
  useNativeEvent("new-trade", (payload) => tradeOfToken(payload) && scheduleMarkers(), following);
  useNativeEvent("cache-trade-closed", (payload) => tradeOfToken(payload) && scheduleMarkers(), following);
  useNativeEvent("closed-trade", (payload) => tradeOfToken(payload) && scheduleMarkers(), following);

  const replaceMacd = useCallback((payload: MacdPayload | null | undefined) => {
    const c = chart.current;
    if (!c || !payload) return;
    c.removeIndicator({ paneId: MACD_PANE, name: "MACD" });
    const calcParams = [payload.fast_period, payload.slow_period, payload.signal_period] as number[];
    c.createIndicator({ name: "MACD", paneId: MACD_PANE, calcParams, precision: 9, calc: macdRows }, 35);
  }, []);
  useNativeEvent("macd-config-updated", replaceMacd);
  useEffect(() => {
    const onChanged = (event: Event) => replaceMacd((event as CustomEvent<MacdPayload>).detail);
    window.addEventListener("macd-config-changed", onChanged);
    return () => window.removeEventListener("macd-config-changed", onChanged);
  }, [replaceMacd]);

  useEffect(() => {
    const onResize = () => chart.current?.resize(true);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // ---- auto-fit -----------------------------------------------------------------------

  const points = feed.displayed().length;
  shownPoints.current = points;
  const autoFit = useCallback(() => {
    const c = chart.current;
    const n = feed.displayed().length;
    if (!c || n === 0) return;
    try {
      if (c.getVisibleRange()) {
        c.zoomAtCoordinate(autoFitFactor(n), 300);
        later(() => c.scrollToRealTime(100), 150);
      } else c.scrollToRealTime(150);
    } catch (error) {
      console.error(`${LOG} auto-fit failed:`, error);
      c.scrollToRealTime();
    }
  }, [feed, later]);

  // ---- drawing ----------------------------------------------------------------------------

  const live = chartMode === "live";
  const entries = timeframeEntries(globalConfig);
  return (
    <div className={`${s.container} live-kline-chart-container`}>
      <div className={`${s.inner} chart-container`}>
        <TokenMetrics
          selectedMint={selectedMint}
          tokenMetadata={tokenMetadata}
          sharedTokenData={sharedTokenData}
          tradeTokenData={tradeTokenData}
        />
        {showControls && (
          <div className={`${s.header} chart-timeframe-header`}>
            <div className={`${s.controls} timeframe-controls`}>
              <div className={`${s.buttons} timeframe-buttons-group`}>
                <button
                  type="button"
                  className={["timeframe-btn", "live-btn", s.button, live ? `active ${s.active}` : `disabled ${s.disabled}`].join(" ")}
                  title={live ? "Mode Live - Transactions en temps réel" : "Désactivé en mode OHLCV"}
                  disabled={!live}
                  onClick={() => live && onChartModeChange?.("live")}
                >
                  LIVE
                </button>
                {entries.map((entry) => {
                  const classes = ["timeframe-btn", s.button];
                  if (!live && entry.value === currentTimeframe) classes.push("active", s.active);
                  if (live) classes.push("disabled", s.disabled);
                  if (processing) classes.push("processing");
                  if (entry.custom) classes.push("custom-timeframe", s.custom);
                  const title = live
                    ? "Available only in OHLCV mode"
                    : entry.custom
                      ? `Custom Timeframe (Global Config): ${entry.label}`
                      : `Timeframe ${entry.label}`;
                  return (
                    <button
                      key={entry.value}
                      type="button"
                      className={classes.join(" ")}
                      title={title}
                      disabled={live}
                      onClick={() => !live && void chooseTimeframe(entry.value)}
                    >
                      {entry.label}
                    </button>
                  );
                })}
              </div>
              <div className={`${s.switch} switch-container`}>
                <input
                  type="checkbox"
                  id="chart-mode-switch"
                  className={`${s.modeSwitch} mode-switch`}
                  checked={!live}
                  onChange={(event) => {
                    chosen.current.mode = true;
                    onChartModeChange?.(event.target.checked ? "ohlcv" : "live");
                  }}
                />
                <label htmlFor="chart-mode-switch" className={`${s.switchLabel} switch-label`}>
                  <span className={`${s.switchText} switch-text live`}>LIVE</span>
                  <span className={`${s.slider} switch-slider`} />
                  <span className={`${s.switchText} switch-text ohlcv`}>OHLCV</span>
                </label>
              </div>
            </div>
          </div>
        )}
        <div ref={canvas} className={`${s.canvas} chart-canvas-container`} data-testid="live-chart" data-mode={chartMode} />
        {points > 0 && (
          <div className={`${s.infoBar} chart-info-bar`}>
            <span>{points} data points</span>
            <span>{currentTimeframe}</span>
            <span>{chartMode.toUpperCase()}</span>
            <button type="button" className={`${s.autoFit} auto-fit-btn`} title="Auto-fit chart to show all data points" onClick={autoFit}>
              🔍 Auto-Fit
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

// Re-drawn from above only when the token, the mode, the timeframe or the
// chart type change: the token records handed down change with every trade.
export const LiveKLineChart = memo(
  LiveKLineChartPanel,
  (before, after) =>
    before.selectedMint === after.selectedMint &&
    before.isLiveMode === after.isLiveMode &&
    before.chartMode === after.chartMode &&
    before.timeframe === after.timeframe &&
    before.chartType === after.chartType,
);
