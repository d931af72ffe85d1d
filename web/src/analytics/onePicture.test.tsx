// The trade rows and the balance cards show one money picture: the rows of a
// moment (closed trades after every fee, live trades at the live price, a
// partly sold one counted once) add up to the cards the agent's snapshot of
// that moment fills, and the positions card counts each live trade once.
import { render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { liveTradeMoney, repricedTrade, shownPnl, type TradeRecord } from "../trading/tradeValues";
import { BalanceAnalytics } from "./BalanceAnalytics";
import { solText } from "./format";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const PRICE = 0.0012;
const INITIAL = 10;

// An untouched open trade: 0.1 SOL with 0.000105 SOL of buy fees, holding
// what the amount less the fees bought.
const OPEN: TradeRecord = {
  id: "open",
  mint: "M",
  status: "open",
  amountSOL: 0.1,
  buyPrice: 0.001,
  total_fees_sol: 0.000105,
  original_token_amount: 99.895,
  remaining_token_amount: 99.895,
  total_sold_sol: 0,
  pnl: 0,
};
// A trade one take-profit step sold a quarter of: 50 of 200 tokens for 0.075
// SOL, 0.0003 SOL of fees booked (the buy's and the step's).
const PARTIAL: TradeRecord = {
  id: "partial",
  mint: "M",
  status: "partial",
  take_profit_mode: "partial_steps",
  amountSOL: 0.2,
  buyPrice: 0.001,
  total_fees_sol: 0.0003,
  original_token_amount: 200,
  remaining_token_amount: 150,
  total_sold_sol: 0.075,
  steps: [
    { id: "s1", status: "executed", sell_price: 0.0015, sell_amount_sol: 0.075, sell_token_amount: 50, step_pnl: 0.025 },
    { id: "s2", status: "pending", sell_percentage: 25, profit_pct_target: 100 },
  ],
  pnl: 0,
};
// Closed trades: the final P&L is before the fees, the net after them.
const CLOSED: TradeRecord[] = [
  { id: "c1", status: "closed", final_pnl: 0.0108, net_pnl: 0.01, pnl: 0.0108 },
  { id: "c2", status: "closed", final_pnl: -0.0042, net_pnl: -0.005, pnl: -0.0042 },
  { id: "c3", status: "closed", final_pnl: 0.0002, net_pnl: -0.0003, pnl: 0.0002 },
];

// The agent's snapshot of that moment, by its definition: realised = closed
// net + the sold part of the partial trade (0.075 − ¼ × (0.2 + 0.0003));
// unrealised = what the held tokens are worth less their share of amount and fees.
const REALIZED = 0.0047 + 0.024925;
const UNREALIZED = 0.019769 + 0.029775;
const SNAPSHOT = {
  mode: "simulation",
  balanceSol: INITIAL + REALIZED + UNREALIZED,
  availableSol: INITIAL + REALIZED + UNREALIZED - 0.3,
  lockedSol: 0.3,
  realizedPnl: REALIZED,
  unrealizedPnl: UNREALIZED,
  totalTrades: 5,
  openTrades: 2,
  winningTrades: 1,
  losingTrades: 2,
  winRate: 33.33,
};

// What each row shows: its trade re-priced by the live price when live.
function rowPnl(trade: TradeRecord): number {
  const copy = trade.status === "closed" ? trade : (repricedTrade(trade, PRICE) ?? trade);
  return shownPnl(trade, copy);
}

const metric = (title: string) => within(screen.getByTestId(`metric-${title}`));

beforeEach(() => {
  bridge.reset();
  bridge.answer("get_complete_state", SNAPSHOT);
  bridge.answer("get_quick_fee_stats", { has_real_data: false });
  bridge.answer("get_unified_stats", { open_trades: 1, partial_trades: 1, closed_trades: 3 });
  bridge.answer("check_wallet_unlock_status", {});
});
afterEach(() => vi.restoreAllMocks());

describe("one money picture", () => {
  it("the rows add up to the Total P&L card and its Realized and Open parts", async () => {
    const live = [OPEN, PARTIAL];
    const rows = [...live, ...CLOSED].map(rowPnl);
    const total = rows.reduce((a, b) => a + b, 0);
    const realized = CLOSED.map(rowPnl).reduce((a, b) => a + b, 0) + live.reduce((a, t) => a + liveTradeMoney(t, PRICE).realized, 0);
    const unrealized = live.reduce((a, t) => a + liveTradeMoney(t, PRICE).unrealized, 0);
    expect(total).toBeCloseTo(REALIZED + UNREALIZED, 12);
    expect(realized).toBeCloseTo(REALIZED, 12);
    expect(unrealized).toBeCloseTo(UNREALIZED, 12);
    // Total P&L = Total − initial.
    expect(total).toBeCloseTo(SNAPSHOT.balanceSol - INITIAL, 12);

    render(<BalanceAnalytics />);
    await screen.findByText("Balance & Trading Analytics");
    expect(metric("Total P&L").getByText(solText(total))).toBeTruthy();
    expect(metric("Total P&L").getByText(`Realized: ${solText(realized)} | Open: ${solText(unrealized)}`)).toBeTruthy();
  });

  it("the closed rows' colours agree with the wins and losses the card counts", async () => {
    const closed = CLOSED.map(rowPnl);
    const wins = closed.filter((p) => p > 0).length;
    const losses = closed.filter((p) => p < 0).length;
    render(<BalanceAnalytics />);
    await screen.findByText("Balance & Trading Analytics");
    expect(metric("Trading Performance").getByText(`${wins}W / ${losses}L • 5 total trades`)).toBeTruthy();
  });

  it("counts each live trade once in Active Positions, a partly sold one included", async () => {
    render(<BalanceAnalytics />);
    await screen.findByText("Balance & Trading Analytics");
    await waitFor(() => expect(bridge.callsOf("get_unified_stats").length).toBeGreaterThan(0));
    await waitFor(() => expect(metric("Active Positions").getByText("3 closed • " + solText(UNREALIZED) + " unrealized")).toBeTruthy());
    expect(metric("Active Positions").getByText(String([OPEN, PARTIAL].length))).toBeTruthy();
  });
});
