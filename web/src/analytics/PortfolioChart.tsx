import { TrendingUp } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../ipc";
import { useNativeEvent } from "../components/useNativeEvent";
import { chartOptions } from "./chartOptions";
import { createChartEngine, type ChartEngine } from "./chartEngine";
import { chartSeries } from "./chartSeries";
import { buildChartData, closedTradesOf, sameChartData, type ChartData, type ClosedTrade, type Overview } from "./portfolioData";
import { serialReload } from "./serialReload";
import { loadUnifiedStats } from "./unifiedStats";
import { tooltipCard } from "./tooltip";
import s from "./PortfolioChart.module.css";

export type PortfolioChartProps = {
  overview: Overview;
  /** The unified statistics the dashboard loaded the overview from; absent: the chart asks for them. */
  stats?: Stats | null;
  formatSOL: (value: unknown) => string;
  formatPercent: (value: unknown) => string;
  /** The closed trades' request the dashboard sent with the statistics; absent: the chart asks. */
  closedTrades?: Promise<unknown>;
  /** The clock of the fallback line; tests fix it. */
  now?: () => number;
};

export type Stats = { portfolio_evolution?: unknown };

// The closed trades the chart's tooltips name, the newest 2,000. A failure is
// the reader's to handle; one nobody reads is not reported as unhandled.
export function loadClosedTrades(): Promise<unknown> {
  const request = invoke("get_closed_trades_paginated", { page: 0, pageSize: 2000 });
  request.catch(() => {});
  return request;
}

// The portfolio value after each closed trade, drawn by ECharts behind this
// adapter: the component owns the data and hands the chart options only.
export function PortfolioChart({ overview, stats, closedTrades, formatSOL, formatPercent, now = Date.now }: PortfolioChartProps) {
  const [data, setData] = useState<ChartData | null>(null);
  // The statistics handed in serve the first load only: updates read them anew.
  const [given] = useState(() => stats ?? null);
  const [givenTrades] = useState(() => closedTrades ?? null);
  const trades = useRef<Map<string, ClosedTrade>>(new Map());
  const alive = useRef(true);
  const overviewRef = useRef(overview);
  overviewRef.current = overview;

  useEffect(() => {
    alive.current = true;
    setData(null);
    (async () => {
      let next: ChartData;
      try {
        const first = given ?? ((await loadUnifiedStats()) as Stats | null);
        const closed = closedTradesOf(await (givenTrades ?? loadClosedTrades()));
        trades.current = new Map(closed.filter((t) => t.id !== undefined && t.id !== null).map((t) => [String(t.id), t]));
        next = buildChartData(first?.portfolio_evolution, overview, now());
      } catch {
        next = buildChartData(undefined, overview, now());
      }
      if (alive.current) setData(next);
    })();
    return () => {
      alive.current = false;
    };
  }, [overview, given, givenTrades, now]);

  // Updates re-read only the statistics, one reload at a time.
  const reload = useMemo(
    () =>
      serialReload(async () => {
        const latest = (await loadUnifiedStats()) as Stats | null;
        if (!alive.current) return;
        const next = buildChartData(latest?.portfolio_evolution, overviewRef.current, now());
        setData((old) => (sameChartData(old, next) ? old : next));
      }),
    [now],
  );
  useEffect(() => () => reload.stop(), [reload]);
  useNativeEvent("analytics-update", () => reload.trigger());

  const totalReturn = data?.total_return_pct ?? 0;
  return (
    <section className={s.section}>
      <div className={s.header}>
        <TrendingUp size={20} />
        <div>
          <h3 className={s.title}>Portfolio Evolution</h3>
          <p className={s.subtitle}>Track your portfolio value over time (using exact trade statistics)</p>
        </div>
      </div>
      {data === null && <p className={s.loading}>Loading portfolio data...</p>}
      <ChartCanvas data={data} trades={trades.current} />
      {data !== null && (
        <>
          <div className={s.figures}>
            <Figure label="Starting Value" value={`${formatSOL(data.starting_value || 1)} SOL`} />
            {/* The curve's last point: the balance after the closed trades, so
                it differs from the Total Balance while trades are open. */}
            <Figure
              label="Current Value"
              value={`${formatSOL(data.current_value || 1)} SOL`}
              note={data.closed_only ? "closed trades only" : undefined}
            />
            <Figure label="Peak Value" value={`${formatSOL(data.peak_value || 1)} SOL`} />
            <Figure
              label="Total Return"
              value={`${totalReturn >= 0 ? "+" : ""}${formatPercent(totalReturn)}`}
              className={totalReturn >= 0 ? s.positive : s.negative}
            />
          </div>
        </>
      )}
    </section>
  );
}

function Figure({ label, value, className = "", note }: { label: string; value: string; className?: string; note?: string }) {
  return (
    <div className={s.figure}>
      <span className={s.figureLabel}>{label}</span>
      <span className={`${s.figureValue} ${className}`}>{value}</span>
      {note && <span className={s.figureLabel}>{note}</span>}
    </div>
  );
}

const NO_DATA: ChartData = { points: [], starting_value: 0, current_value: 0, peak_value: 0, total_return_pct: 0, closed_only: false };

// The chart is set up while its data load, out of sight (the box takes no
// room and shows nothing until then): ECharts, its canvas and its axes are
// ready when the data come, which then only need drawing.
function ChartCanvas({ data, trades }: { data: ChartData | null; trades: Map<string, ClosedTrade> }) {
  const box = useRef<HTMLDivElement>(null);
  const engine = useRef<ChartEngine | null>(null);
  const drawn = useMemo(() => chartSeries(data ?? NO_DATA), [data]);
  const options = useMemo(
    () => chartOptions(drawn, (point) => tooltipCard(point, point.trade_id ? trades.get(point.trade_id) : undefined)),
    [drawn, trades],
  );
  const loaded = data !== null;
  // Whether the engine shows loaded data: the first data after a load open the chart anew.
  const shown = useRef(false);
  // Before the browser paints the box that the data made visible.
  useLayoutEffect(() => {
    if (!box.current) return;
    if (!engine.current) engine.current = createChartEngine(box.current, options, drawn);
    else if (loaded) engine.current.update(options, drawn, !shown.current);
    shown.current = loaded;
  }, [options, drawn, loaded]);
  useEffect(
    () => () => {
      engine.current?.dispose();
      engine.current = null;
    },
    [],
  );
  return <div ref={box} className={loaded ? s.chart : `${s.chart} ${s.pending}`} data-testid="portfolio-chart" />;
}
