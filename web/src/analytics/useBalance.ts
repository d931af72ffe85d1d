import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../components/errorText";
import { useNativeEvent } from "../components/useNativeEvent";
import { invoke } from "../ipc";
import { carriesFigures, fromCompleteState, initialBalance, mergeBalanceUpdated, mergePnl, mergeRealtime, type BalanceState } from "./balanceState";

export type Balance = {
  balanceSol: number;
  availableSol: number;
  lockedSol: number;
  unrealizedPnl: number;
  realizedPnl: number;
  totalPnl: number;
  totalTrades: number;
  openTrades: number;
  winningTrades: number;
  losingTrades: number;
  winRate: number;
  mode: string;
  isSimulation: boolean;
  isReal: boolean;
  loading: boolean;
  error: string | null;
  timestamp: number;
  refresh: () => Promise<void>;
};

type Payload = Record<string, unknown> | null;

// Events after which the whole state is asked for again.
const REFRESH_EVENTS = ["balance-should-refresh", "balance-initialized", "new-trade", "trade-closed", "config-updated"] as const;

// The balance, open and realised P&L and trade counts, kept current from one
// command and eight events while the calling component is shown.
export function useBalance(): Balance {
  const [state, setState] = useState<BalanceState>(() => initialBalance(Date.now()));
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const answer = await invoke<Payload>("get_complete_state");
      if (alive.current) setState(fromCompleteState(answer, Date.now()));
    } catch (e) {
      if (alive.current) setState((old) => ({ ...old, loading: false, error: errorText(e) }));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  const onRefreshEvent = () => void refresh();
  useNativeEvent(REFRESH_EVENTS[0], onRefreshEvent);
  useNativeEvent(REFRESH_EVENTS[1], onRefreshEvent);
  useNativeEvent(REFRESH_EVENTS[2], onRefreshEvent);
  useNativeEvent(REFRESH_EVENTS[3], onRefreshEvent);
  useNativeEvent(REFRESH_EVENTS[4], onRefreshEvent);
  // The page never shows a figure it was not given: an event with figures
  // merges them, one without (the ledger's, or the wallet's SOL after a real
  // buy, which is no Total) makes it read the state again.
  useNativeEvent("balance-updated", (payload) => {
    if (payload && carriesFigures(payload)) setState((old) => mergeBalanceUpdated(old, payload, Date.now()));
    else void refresh();
  });
  useNativeEvent("realtime-balance-update", (payload) => {
    if (payload) setState((old) => mergeRealtime(old, payload, Date.now()));
  });
  useNativeEvent("balance-pnl-update", (payload) => {
    if (payload) setState((old) => mergePnl(old, payload, Date.now()));
  });

  return {
    balanceSol: state.balance_sol,
    availableSol: state.available_sol,
    lockedSol: state.locked_sol,
    unrealizedPnl: state.unrealized_pnl,
    realizedPnl: state.realized_pnl,
    totalPnl: state.unrealized_pnl + state.realized_pnl,
    totalTrades: state.total_trades,
    openTrades: state.open_trades,
    winningTrades: state.winning_trades,
    losingTrades: state.losing_trades,
    winRate: state.win_rate,
    mode: state.mode,
    isSimulation: state.mode === "simulation",
    isReal: state.mode === "real",
    loading: state.loading,
    error: state.error,
    timestamp: state.timestamp,
    refresh,
  };
}
