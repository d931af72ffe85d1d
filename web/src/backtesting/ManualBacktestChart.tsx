import { useCallback, useEffect, useRef, useState } from "react";
import { dispose, init, type Chart, type KLineData, type OverlayCreate } from "klinecharts";
import { invoke } from "../ipc";
import { useTradingConfiguration } from "../components/useTradingConfiguration";
import { CHART_NUMBER_FORMAT } from "../charts/numberFormat";
import { barSpacing, chartTradeOfReal, MARKER_GROUP, millisOf, tradeMarkers, type ChartTrade, type RealTrade } from "../charts/markers";
import s from "./ManualBacktestChart.module.css";
import { isolated } from "../format/isolate";

type TokenEntry = { mint: string; symbol?: string | null; transaction_count?: number | null };
type ChartPoint = {
  timestamp?: unknown;
  open?: unknown;
  high?: unknown;
  low?: unknown;
  close?: unknown;
  volume?: unknown;
  comprehensive_score?: unknown;
  rsi_value?: unknown;
};
type StoredTransaction = {
  timestamp_ms?: unknown;
  timestamp?: unknown;
  price?: unknown;
  sol_amount?: unknown;
  amount?: unknown;
  comprehensive_score?: unknown;
};

const decimal = (value: unknown): number => {
  const n = typeof value === "number" ? value : Number.parseFloat(String(value));
  return Number.isFinite(n) ? n : 0;
};
const maybeNumber = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function candlesOfChartData(points: readonly ChartPoint[]): KLineData[] {
  return points.map((p) => ({
    timestamp: decimal(p.timestamp),
    open: decimal(p.open),
    high: decimal(p.high),
    low: decimal(p.low),
    close: decimal(p.close),
    volume: decimal(p.volume),
    extendData: { score: decimal(p.comprehensive_score), rsi_value: maybeNumber(p.rsi_value) },
  }));
}

// Each stored trade as a flat candle at its price.
export function candlesOfTransactions(transactions: readonly StoredTransaction[]): KLineData[] {
  return transactions.map((t) => {
    const price = decimal(t.price);
    const time = decimal(t.timestamp_ms ?? t.timestamp);
    return {
      timestamp: millisOf(time),
      open: price,
      high: price,
      low: price,
      close: price,
      volume: decimal(t.sol_amount ?? t.amount),
      extendData: { score: t.comprehensive_score, rsi_value: null },
    };
  });
}

// onRefresh: the page's own reload of the stored trades its figures replay.
type Props = { trades: ChartTrade[]; onRefresh?: () => void | Promise<void> };

// The token selector and the candle chart of the selected token, with its
// stored trades and the back-test's trades marked.
export function ManualBacktestChart({ trades, onRefresh }: Props) {
  const { config } = useTradingConfiguration();
  const [tokens, setTokens] = useState<TokenEntry[]>([]);
  const [selected, setSelected] = useState<string>("");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [series, setSeries] = useState<KLineData[]>([]);
  const [realTrades, setRealTrades] = useState<ChartTrade[]>([]);
  const area = useRef<HTMLDivElement | null>(null);
  const chart = useRef<Chart | null>(null);
  const [chartReady, setChartReady] = useState(0);

  const global = config?.global_config;
  const timeframeMode = global?.timeframe_mode === "timeframe";
  const seconds = typeof global?.timeframe_seconds === "number" && global.timeframe_seconds > 0 ? global.timeframe_seconds : 5;

  const loadTokens = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const list = await invoke<TokenEntry[]>("get_live_tokens_data");
      if (!Array.isArray(list) || list.length === 0) {
        setTokens([]);
        setError("No tokens available. Please wait for radar to detect tokens.");
        return;
      }
      const sorted = [...list].sort((a, b) => (b.transaction_count ?? 0) - (a.transaction_count ?? 0));
      setTokens(sorted);
      setSelected(sorted[0].mint);
    } catch (failure) {
      console.error("Failed to load tokens:", failure);
      setError("Failed to load tokens. Check console for details.");
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadTokens();
  }, [loadTokens]);

  // The series and the stored trades of the selected token.
  useEffect(() => {
    if (!selected || !config) return;
    let live = true;
    setError(null);
    invoke<RealTrade[]>("get_real_trades_for_token", { mint: selected })
      .then((list) => live && setRealTrades((Array.isArray(list) ? list : []).map(chartTradeOfReal)))
      .catch(() => live && setRealTrades([]));
    (async () => {
      setLoading(true);
      try {
        if (timeframeMode) {
          const answer = await invoke<{ data?: ChartPoint[] }>("get_chart_data", { mint: selected, timeframe: `${seconds}s`, limit: 10000 });
          const data = answer?.data ?? [];
          if (!live) return;
          if (data.length === 0) {
            setError("No OHLCV data available for this token");
            return;
          }
          setSeries(candlesOfChartData(data));
        } else {
          const list = await invoke<StoredTransaction[]>("get_recent_transactions_by_mint", { mint: selected, limit: 1000, sortOrder: "asc" });
          if (live) setSeries(candlesOfTransactions(Array.isArray(list) ? list : []));
        }
      } catch (failure) {
        console.error("Failed to load transactions:", failure);
        if (live) setError("Failed to load transactions for this token");
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [selected, config, timeframeMode, seconds]);

  // A new chart for every new series.
  useEffect(() => {
    const host = area.current;
    if (!host || series.length === 0) return;
    const sorted = [...series].sort((a, b) => a.timestamp - b.timestamp);
    const created = init(host, { locale: "en-US", timezone: "UTC", styles: chartStyles(timeframeMode), ...CHART_NUMBER_FORMAT });
    if (!created) return;
    chart.current = created;
    try {
      created.setTimezone(Intl.DateTimeFormat().resolvedOptions().timeZone);
    } catch {
      // the UTC set at creation stays
    }
    created.setSymbol({ ticker: isolated(tokens.find((t) => t.mint === selected)?.symbol || "TOKEN"), pricePrecision: 12, volumePrecision: 2 });
    created.setPeriod({ type: "second", span: timeframeMode ? seconds : 1 });
    // The chart asks for its bars itself: once when the loader is set, and
    // again after any reset of its data. Every such first request gets the
    // whole series (a copy: the chart keeps the list it is handed), and there
    // is nothing older or newer to page in.
    created.setDataLoader({
      getBars: ({ type, callback }) => callback(type === "init" ? [...sorted] : [], false),
    });
    let disposed = false;
    void (async () => {
      let macd = [12, 26, 9];
      try {
        const m = await invoke<{ fast_period?: number; slow_period?: number; signal_period?: number }>("get_macd_config");
        macd = [m.fast_period ?? 12, m.slow_period ?? 26, m.signal_period ?? 9];
      } catch {
        // the usual periods
      }
      if (disposed || chart.current !== created) return;
      created.resize();
      const pane = (name: string, paneId: string, height: number, calcParams?: number[], precision?: number) => {
        created.createIndicator({ name, paneId, ...(calcParams ? { calcParams } : {}), ...(precision ? { precision } : {}) });
        created.setPaneOptions({ id: paneId, height });
      };
      pane("MACD", "macd_pane", 35, macd, 9);
      pane("OBV", "obv_pane", 35);
      created.createIndicator({ name: "BOLL", calcParams: [20, 2], paneId: "candle_pane" }, true);
      pane("comprehensiveScore", "score_pane", 35);
      pane("customRsi", "rsi_pane", 50);
      created.setBarSpace(barSpacing(host.clientWidth || null, sorted.length));
      created.scrollToRealTime();
      setChartReady((n) => n + 1);
    })();
    return () => {
      disposed = true;
      chart.current = null;
      dispose(host);
    };
  }, [series, timeframeMode, seconds, selected, tokens]);

  // The markers: the token's stored trades, then the back-test's trades of it.
  useEffect(() => {
    const current = chart.current;
    if (!current || chartReady === 0) return;
    current.removeOverlay({ groupId: MARKER_GROUP });
    const shown = [...realTrades, ...trades.filter((t) => t.mint === selected)];
    let drawn = 0;
    for (const overlay of tradeMarkers(shown, current.getDataList())) {
      try {
        if (current.createOverlay(overlay as OverlayCreate)) drawn += 1;
      } catch (failure) {
        console.error("Failed to create trade marker:", failure);
      }
    }
    // The canvas shows the markers; the count says how many (browser tests read it).
    const host = area.current;
    host?.setAttribute("data-marker-count", String(drawn));
    // What the price pane holds once the chart has laid it out (its layout
    // follows in a microtask): the bars and the prices from its top to its
    // bottom edge, so that a browser test sees an empty pane as empty.
    const timer = setTimeout(() => {
      if (chart.current !== current || !host) return;
      host.setAttribute("data-bar-count", String(current.getDataList().length));
      const range = priceRange(current);
      if (range) host.setAttribute("data-price-range", `${range[0]} ${range[1]}`);
    }, 0);
    return () => clearTimeout(timer);
  }, [chartReady, trades, realTrades, selected]);

  const noTokens = tokens.length === 0;
  return (
    <div className={s.chartPanel}>
      <div className={s.toolbar}>
        <label>
          Select Token:{" "}
          <select value={selected} disabled={loading || noTokens} onChange={(event) => setSelected(event.target.value)} aria-label="Select Token">
            {noTokens ? (
              <option value="">No tokens available</option>
            ) : (
              tokens.map((t) => (
                <option key={t.mint} value={t.mint}>
                  {`${isolated(t.symbol ?? "")} (${t.transaction_count ?? 0} transactions)`}
                </option>
              ))
            )}
          </select>
        </label>
        <button
          type="button"
          onClick={() => {
            void loadTokens();
            void onRefresh?.();
          }}
          disabled={loading}
        >
          {loading ? "🔄" : "↻"} Refresh
        </button>
      </div>
      {loading && <div className={s.notice}>Loading chart data...</div>}
      {error && <div className={s.error}>{error}</div>}
      {noTokens && !error && !loading ? (
        <div className={s.empty}>
          <div>No tokens available for backtesting</div>
          <small>Tokens will appear once the radar detects them</small>
        </div>
      ) : (
        <div ref={area} className={s.chartArea} data-testid="backtest-chart" />
      )}
    </div>
  );
}

// The lowest and highest price the price pane shows, bottom edge to top edge.
export function priceRange(chart: Chart): [number, number] | null {
  const size = chart.getSize("candle_pane");
  if (!size || size.height <= 0) return null;
  const points = chart.convertFromPixel([{ y: size.height }, { y: 0 }], { paneId: "candle_pane" });
  if (!Array.isArray(points) || points.length !== 2) return null;
  const [low, high] = points.map((p) => p.value);
  return typeof low === "number" && typeof high === "number" && Number.isFinite(low) && Number.isFinite(high) ? [low, high] : null;
}

function chartStyles(timeframeMode: boolean) {
  return {
    grid: { horizontal: { size: 1, color: "#2a2a2a" }, vertical: { size: 1, color: "#2a2a2a" } },
    candle: timeframeMode
      ? { type: "candle_solid" as const }
      : {
          type: "area" as const,
          area: {
            lineSize: 2,
            lineColor: "#3b82f6",
            value: "close",
            smooth: true,
            backgroundColor: [
              { offset: 0, color: "rgba(59, 130, 246, 0.1)" },
              { offset: 1, color: "rgba(59, 130, 246, 0.05)" },
            ],
            point: { show: false },
          },
        },
  };
}
