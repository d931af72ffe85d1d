import { RefreshCw, TrendingDown, TrendingUp, Wallet } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNativeEvent } from "../components/useNativeEvent";
import { invoke } from "../ipc";
import {
  drawdownLevel,
  durationMinutesText,
  PANEL_STATS_BEFORE_LOAD,
  panelStatsOf,
  profitFactorText,
  roiOf,
  shownWinRate,
  signedRoi,
  totalFeesLabel,
  winRateText,
  type FeeStats,
  type PanelStats,
} from "./balanceValues";
import { fractionText, solText } from "./format";
import { serialReload } from "./serialReload";
import { loadUnifiedStats } from "./unifiedStats";
import { useBalance } from "./useBalance";
import { usePlatformFeeInfo } from "./usePlatformFeeInfo";
import s from "./BalanceAnalytics.module.css";

const pnlClass = (value: number) => (value >= 0 ? s.profit : s.loss);

export type BalanceAnalyticsProps = {
  /** The Trading view's form: the four cards in one row, smaller, so the trade list starts on the first screen. */
  compact?: boolean;
};

// The balance and trading panel: balance, P&L, win rate, positions and fees,
// kept current from the balance events. It heads the Analytics and the
// Trading views alike.
export function BalanceAnalytics({ compact = false }: BalanceAnalyticsProps = {}) {
  const balance = useBalance();
  const { feeInfo } = usePlatformFeeInfo();
  const [feeStats, setFeeStats] = useState<FeeStats | null>(null);
  const [stats, setStats] = useState<PanelStats>(PANEL_STATS_BEFORE_LOAD);
  const [details, setDetails] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const syncingRef = useRef(false);
  const alive = useRef(true);
  const { isSimulation, mode } = balance;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadFeeStats = useCallback(async () => {
    let answer: FeeStats;
    try {
      answer = await invoke<FeeStats>("get_quick_fee_stats");
    } catch {
      if (!isSimulation) return;
      try {
        answer = await invoke<FeeStats>("get_simulation_fee_stats");
      } catch {
        return;
      }
    }
    if (alive.current) setFeeStats(answer ?? null);
  }, [isSimulation]);

  useEffect(() => {
    void loadFeeStats();
    // Again whenever the trading mode changes.
  }, [mode, loadFeeStats]);
  // And after every close: its sale's fees and volume are in the figures then.
  useNativeEvent("closed-trade", () => void loadFeeStats());

  const statsReload = useMemo(
    () =>
      serialReload(async () => {
        const answer = await loadUnifiedStats();
        if (alive.current) setStats(panelStatsOf(answer));
      }),
    [],
  );
  useEffect(() => () => statsReload.stop(), [statsReload]);
  // Read when the panel is shown and again whenever the trading mode changes:
  // the statistics are the mode's, and a switch announces no analytics update.
  useEffect(() => {
    statsReload.trigger();
  }, [mode, statsReload]);
  useNativeEvent("analytics-update", () => statsReload.trigger());

  const manualRefresh = async () => {
    if (syncingRef.current) return;
    syncingRef.current = true;
    setSyncing(true);
    try {
      if (!isSimulation) await invoke("force_balance_snapshot_refresh");
      await balance.refresh();
      await loadFeeStats();
      statsReload.trigger();
    } catch {
      // A failed snapshot refresh ends the run; the values stay as they are.
    } finally {
      syncingRef.current = false;
      if (alive.current) setSyncing(false);
    }
  };

  if (balance.loading || balance.error !== null) {
    return (
      <div className={`${s.panel} ${compact ? s.compact : ""} balance-analytics`}>
        <div className={s.header}>
          <div className={s.titleRow}>
            <Wallet size={22} />
            <h3 className={s.title}>Balance Analytics</h3>
          </div>
        </div>
        <p className={s.status}>{balance.loading ? "Loading data..." : "Failed to load data"}</p>
      </div>
    );
  }

  // The SOL the open trades hold, as the agent counts it in both modes (in
  // simulation available + locked = the total balance).
  const locked = balance.lockedSol;
  const lockedText = solText(locked);
  const roi = roiOf(balance.totalPnl, balance.balanceSol);
  const winRate = shownWinRate(balance.winningTrades, balance.losingTrades, balance.totalTrades);
  const TrendIcon = balance.totalPnl >= 0 ? TrendingUp : TrendingDown;
  const total = balance.balanceSol;

  return (
    <div className={`${s.panel} ${compact ? s.compact : ""} balance-analytics`} data-testid="balance-analytics">
      <div className={s.header}>
        <div className={s.titleRow}>
          <Wallet size={22} />
          <h3 className={s.title}>Balance & Trading Analytics</h3>
          <span className={`${s.badge} ${isSimulation ? s.simulation : s.live}`}>{isSimulation ? "Simulation Mode" : "Live Trading"}</span>
        </div>
        <div className={s.actions}>
          <button type="button" className={s.button} title="Refresh balance from blockchain" disabled={syncing} onClick={() => void manualRefresh()}>
            <RefreshCw size={16} className={syncing ? s.spinning : undefined} />
            {syncing ? "Syncing..." : "Refresh"}
          </button>
          <button type="button" className={s.button} onClick={() => setDetails((d) => !d)}>
            {details ? "Less Details" : "More Details"}
          </button>
        </div>
      </div>

      <div className={s.metrics}>
        <Metric title="Available Balance" footer={`Total: ${solText(total)}`}>
          <div className={s.value}>{solText(balance.availableSol)}</div>
          {locked > 0 && <div className={s.secondary}>+ {solText(locked)} locked</div>}
        </Metric>
        <Metric
          title="Total P&L"
          icon={<TrendIcon size={18} />}
          className={pnlClass(balance.totalPnl)}
          footer={`Realized: ${solText(balance.realizedPnl)} | Open: ${solText(balance.unrealizedPnl)}`}
        >
          <div className={s.value}>{solText(balance.totalPnl)}</div>
          {roi !== 0 && <div className={s.secondary}>{signedRoi(roi)} of balance</div>}
        </Metric>
        <Metric
          title="Trading Performance"
          footer={`${balance.winningTrades}W / ${balance.losingTrades}L • ${balance.totalTrades} total trades`}
        >
          <div className={s.value}>{winRateText(winRate)}</div>
          <div className={s.secondary}>Win Rate</div>
        </Metric>
        <Metric title="Active Positions" footer={`${stats.closed_trades} closed • ${solText(balance.unrealizedPnl)} unrealized`}>
          {/* The balance counts the partly sold trades among its open ones. */}
          <div className={s.value}>{balance.openTrades}</div>
          <div className={s.secondary}>Open + Partial Trades</div>
        </Metric>
      </div>

      {details && (
        <div className={s.details} data-testid="balance-details">
          <DetailCard title="P&L Analysis">
            <Row label="Realized P&L" value={solText(balance.realizedPnl)} className={pnlClass(balance.realizedPnl)} />
            <Row label="Unrealized P&L" value={solText(balance.unrealizedPnl)} className={pnlClass(balance.unrealizedPnl)} />
            <Row label="Total P&L" value={solText(balance.totalPnl)} className={pnlClass(balance.totalPnl)} />
          </DetailCard>
          <DetailCard title="Balance Distribution">
            <Row label="Available" value={solText(balance.availableSol)} />
            <Row label="Locked in Trades" value={lockedText} />
            <Row label="Total Balance" value={solText(total)} />
            {total > 0 && (
              <div className={s.bar}>
                <div className={s.barAvailable} style={{ width: `${(balance.availableSol / total) * 100}%` }}>
                  Available
                </div>
                <div className={s.barLocked} style={{ width: `${(locked / total) * 100}%` }}>
                  Locked
                </div>
              </div>
            )}
          </DetailCard>
          <DetailCard title="Trading Statistics">
            <Row label="Win Rate" value={winRateText(winRate)} />
            <Row label="Total Trades" value={String(balance.totalTrades)} />
            <Row label="Wins / Losses" value={`${balance.winningTrades} / ${balance.losingTrades}`} />
            <Row label="Avg Trade Duration" value={durationMinutesText(stats.average_trade_duration_minutes)} />
          </DetailCard>
          <DetailCard title="Risk Analysis">
            <Row label="Max Drawdown" value={fractionText(stats.max_drawdown / 100)} className={s[drawdownLevel(stats.max_drawdown)]} />
            <Row label="Profit Factor" value={profitFactorText(stats.profit_factor)} />
            <Row label="Open Positions" value={String(balance.openTrades)} />
            <Row label="Partial Positions" value={String(stats.partial_trades)} />
          </DetailCard>
          {feeStats && <FeesCard stats={feeStats} isSimulation={isSimulation} feePercentage={feeInfo ? feeInfo.fee_percentage : undefined} hasFeeInfo={feeInfo !== null} />}
          <DetailCard title="Account Status">
            <Row label="Trading Mode" value={isSimulation ? "Simulation" : "Live Trading"} />
            <Row label="ROI" value={signedRoi(roi)} className={pnlClass(roi)} />
            <Row label="Status" value="Active" />
          </DetailCard>
        </div>
      )}
    </div>
  );
}

type FeesCardProps = { stats: FeeStats; isSimulation: boolean; hasFeeInfo: boolean; feePercentage: number | null | undefined };

function FeesCard({ stats, isSimulation, hasFeeInfo, feePercentage }: FeesCardProps) {
  const kind = isSimulation ? "SIMULATED" : "REAL";
  const percentage = typeof feePercentage === "number" && Number.isFinite(feePercentage) ? feePercentage.toFixed(2) : "0.00";
  const feePct = typeof stats.average_fee_pct === "number" && Number.isFinite(stats.average_fee_pct) ? stats.average_fee_pct : 0;
  // The network fees no trade books, each kind on its own line, so that the
  // lines add up to the total the balance counts: a swap that failed on
  // chain, and the close of a token account a sale emptied (no swap failed).
  const untradedFees = (
    <>
      {positive(stats.failed_swap_fees_sol) && <Row label="⛔ FAILED SWAP FEES" value={solText(stats.failed_swap_fees_sol)} />}
      {positive(stats.account_close_fees_sol) && <Row label="🧹 ACCOUNT CLOSE FEES" value={solText(stats.account_close_fees_sol)} />}
    </>
  );
  // A platform fee is named only where the real swaps carry one.
  const platformNote = isSimulation ? (
    <p className={s.note}>⚠️ Sell fees simulated only (can't execute simulateTransaction without holding tokens)</p>
  ) : stats.platform_fee_taken !== true ? null : hasFeeInfo ? (
    <p className={s.note}>💎 Includes {percentage}% Vexarin platform fee on every transaction</p>
  ) : (
    <p className={s.note}>💎 Vexarin platform fee: 0.50% - 1.00% (based on holdings)</p>
  );
  return (
    <DetailCard title={`Fees & Volume ${isSimulation ? "(Jupiter Quote + Helius Simulation)" : "✅"}`} testId="fees-card">
      <Row label="TOTAL VOLUME" value={solText(stats.total_volume_sol)} />
      {stats.has_real_data ? (
        <>
          <Row label={`🚀 ${kind} BUY FEES`} value={solText(stats.total_buy_fees_sol)} />
          <Row label={`🚀 ${kind} SELL FEES`} value={solText(stats.total_sell_fees_sol)} />
          {untradedFees}
          {platformNote}
          <Row label={totalFeesLabel(isSimulation)} value={solText(stats.total_fees_sol)} className={s.totalFees} />
          <Row label="FEE IMPACT (AVG)" value={`${feePct.toFixed(3)}%`} />
          <Row label="TRADES WITH BOOKED FEES" value={`${stats.trades_with_data ?? 0} / ${stats.total_trades ?? 0}`} />
        </>
      ) : (
        <>
          {untradedFees}
          <p className={s.note}>
            ⚠️ No Jupiter fee data yet <span>Execute {isSimulation ? "simulated" : "real"} trades to see exact fees</span>
          </p>
        </>
      )}
    </DetailCard>
  );
}

const positive = (value: number | undefined): value is number => typeof value === "number" && value > 0;

function Metric({ title, icon, className = "", footer, children }: { title: string; icon?: ReactNode; className?: string; footer: string; children: ReactNode }) {
  return (
    <div className={`${s.metric} ${className}`} data-testid={`metric-${title}`}>
      <div className={s.metricTitle}>
        {icon}
        <span>{title}</span>
      </div>
      {children}
      <div className={s.footer}>{footer}</div>
    </div>
  );
}

function DetailCard({ title, testId, children }: { title: string; testId?: string; children: ReactNode }) {
  return (
    <div className={s.detailCard} data-testid={testId}>
      <h4 className={s.detailTitle}>{title}</h4>
      {children}
    </div>
  );
}

function Row({ label, value, className = "" }: { label: string; value: string; className?: string }) {
  return (
    <div className={s.row}>
      <span className={s.rowLabel}>{label}</span>
      <span className={`${s.rowValue} ${className}`}>{value}</span>
    </div>
  );
}
