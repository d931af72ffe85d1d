import { useCallback, useEffect, useRef, useState } from "react";
import { LoadingSpinner } from "../components/LoadingSpinner";
import { errorText } from "../components/errorText";
import { isNumber, percentValue, solValue } from "./format";
import { loadClosedTrades, PortfolioChart } from "./PortfolioChart";
import type { Overview } from "./portfolioData";
import { loadUnifiedStats, type UnifiedStats } from "./unifiedStats";
import s from "./AnalyticsDashboard.module.css";

type Loaded = { overview: Overview; stats: UnifiedStats; closedTrades: Promise<unknown>; at: Date };

function overviewOf(stats: UnifiedStats): Overview {
  const value = (key: string) => (isNumber(stats?.[key]) ? (stats[key] as number) : undefined);
  return {
    initial_balance_sol: value("initial_balance_sol") ?? 10,
    current_balance_sol: value("current_balance_sol") ?? 0,
    total_realized_pnl: value("total_realized_pnl"),
    total_unrealized_pnl: value("total_unrealized_pnl"),
  };
}

// The statistics dashboard under the balance panel: it loads the unified
// statistics once and hands them with their overview to the portfolio chart,
// which then need not ask for them again.
export function AnalyticsDashboard() {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(async () => {
    setLoaded(null);
    setError(null);
    // The chart's closed trades are asked for beside the statistics, not
    // after them: the chart draws as soon as both are in.
    const closedTrades = loadClosedTrades();
    try {
      const stats = await loadUnifiedStats();
      if (alive.current) setLoaded({ overview: overviewOf(stats), stats, closedTrades, at: new Date() });
    } catch (e) {
      if (alive.current) setError(errorText(e) || "Failed to load analytics");
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  if (error !== null) {
    return (
      <div className={s.error}>
        <h3>Error Loading Analytics</h3>
        <p>{error}</p>
        <button type="button" className={s.retry} onClick={() => void load()}>
          Try Again
        </button>
      </div>
    );
  }
  if (loaded === null) {
    return (
      <div className={s.loading}>
        <LoadingSpinner />
        <span>Loading analytics...</span>
      </div>
    );
  }
  const { overview, stats, closedTrades } = loaded;
  return (
    <div className={s.dashboard}>
      {/* A new chart whenever the P&L totals change. */}
      <PortfolioChart
        key={`${overview.total_realized_pnl}|${overview.total_unrealized_pnl}`}
        overview={overview}
        stats={stats}
        closedTrades={closedTrades}
        formatSOL={solValue}
        formatPercent={percentValue}
      />
      <p className={s.footer}>Last updated: {loaded.at.toLocaleString()}</p>
    </div>
  );
}
