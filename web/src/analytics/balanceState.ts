// The balance state's merge rules: one full answer, and the three events that
// carry balance figures. Kept pure so the rules read (and test) as a table.
import { isNumber } from "./format";

export type BalanceState = {
  balance_sol: number;
  available_sol: number;
  locked_sol: number;
  unrealized_pnl: number;
  realized_pnl: number;
  total_trades: number;
  open_trades: number;
  winning_trades: number;
  losing_trades: number;
  win_rate: number;
  mode: string;
  timestamp: number;
  loading: boolean;
  error: string | null;
};

type Payload = Record<string, unknown> | null | undefined;

export function initialBalance(now: number): BalanceState {
  return {
    balance_sol: 0,
    available_sol: 0,
    locked_sol: 0,
    unrealized_pnl: 0,
    realized_pnl: 0,
    total_trades: 0,
    open_trades: 0,
    winning_trades: 0,
    losing_trades: 0,
    win_rate: 0,
    mode: "simulation",
    timestamp: now,
    loading: true,
    error: null,
  };
}

const orZero = (value: unknown) => (isNumber(value) ? value : 0);
const modeOf = (value: unknown) => (typeof value === "string" && value !== "" ? value : "simulation");
const timeOf = (value: unknown, now: number) => (isNumber(value) && value !== 0 ? value : now);

// Record fields with their keys in the full answer (camelCase) and in
// "balance-updated" (snake_case, the field's own name).
const NUMBER_FIELDS = [
  ["balance_sol", "balanceSol"],
  ["available_sol", "availableSol"],
  ["locked_sol", "lockedSol"],
  ["unrealized_pnl", "unrealizedPnl"],
  ["realized_pnl", "realizedPnl"],
  ["total_trades", "totalTrades"],
  ["open_trades", "openTrades"],
  ["winning_trades", "winningTrades"],
  ["losing_trades", "losingTrades"],
  ["win_rate", "winRate"],
] as const;

/** The answer of `get_complete_state` replaces every field. */
export function fromCompleteState(payload: Payload, now: number): BalanceState {
  const state = initialBalance(now);
  for (const [field, camelKey] of NUMBER_FIELDS) state[field] = orZero(payload?.[camelKey]);
  state.mode = modeOf(payload?.mode);
  state.timestamp = timeOf(payload?.timestamp, now);
  state.loading = false;
  return state;
}

/**
 * "balance-updated": a figure present replaces its value, zero included; an
 * absent one keeps it (the ledger sends the event with only a time and its
 * wallet, the realtime manager with every figure). The mode changes only when
 * the event names one.
 */
export function mergeBalanceUpdated(state: BalanceState, payload: Payload, now: number): BalanceState {
  const next = { ...state, loading: false, error: null };
  for (const [field] of NUMBER_FIELDS) {
    if (isNumber(payload?.[field])) next[field] = payload[field] as number;
  }
  if (typeof payload?.mode === "string" && payload.mode !== "") next.mode = payload.mode;
  next.timestamp = timeOf(payload?.timestamp, now);
  return next;
}

/**
 * Whether a "balance-updated" event carries figures of the record: the
 * ledger's carries none, and the wallet's after a real buy (its "sol" read
 * from the chain, with its "source") carries the wallet's SOL alone under
 * "balance_sol", not the Total, which counts the open positions too.
 */
export function carriesFigures(payload: Payload): boolean {
  if (isWalletBalance(payload)) return false;
  return NUMBER_FIELDS.some(([field]) => isNumber(payload?.[field]));
}

/** The wallet's SOL as the chain read it after a real buy (WalletBalanceUpdatedEvent). */
export function isWalletBalance(payload: Payload): boolean {
  return typeof payload?.source === "string" && "sol" in (payload ?? {});
}

// "realtime-balance-update" keys for each record field.
const REALTIME_FIELDS = [
  ["balance_sol", "total_sol"],
  ["available_sol", "available_sol"],
  ["locked_sol", "locked_sol"],
  ["unrealized_pnl", "unrealized_pnl_sol"],
  ["realized_pnl", "realized_pnl_sol"],
  ["total_trades", "total_trades"],
  ["open_trades", "open_trades"],
  ["winning_trades", "winning_trades"],
  ["losing_trades", "losing_trades"],
  ["win_rate", "win_rate"],
] as const;

/** "realtime-balance-update": a field present replaces the value, zero included; an absent one keeps it. */
export function mergeRealtime(state: BalanceState, payload: Payload, now: number): BalanceState {
  const next = { ...state, loading: false, error: null };
  for (const [field, key] of REALTIME_FIELDS) {
    if (isNumber(payload?.[key])) next[field] = payload[key] as number;
  }
  if (typeof payload?.trading_mode === "string" && payload.trading_mode !== "") next.mode = payload.trading_mode;
  next.timestamp = timeOf(payload?.timestamp, now);
  return next;
}

/** "balance-pnl-update": only the open P&L and the time. */
export function mergePnl(state: BalanceState, payload: Payload, now: number): BalanceState {
  const next = { ...state, timestamp: now };
  if (isNumber(payload?.unrealized_pnl_sol)) next.unrealized_pnl = payload.unrealized_pnl_sol as number;
  return next;
}
