import { act, fireEvent, render, screen, within } from "@testing-library/react";
import toast, { Toaster } from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { CLOCK_TICK_MS, liveClockRunning } from "./liveClock";
import { NAVIGATION_REQUEST } from "./navigation";
import { TradeRow, type TradesTab } from "./TradeRow";
import { forgetStoredScores, QUESTIONS_PER_TASK } from "./useLiveTokenScore";
import recorded from "../../../tests/data/page/trade_money_records.json";
import { formatSol, plusSign, repricedTrade, withAliases, type TradeRecord, type TradeStep } from "./tradeValues";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const T0 = 1_700_000_000_000;
const MINT = "So1MintAbcdefghijklmnop";

const trade = (extra: Partial<TradeRecord> = {}): TradeRecord => ({
  id: "t1",
  mint: MINT,
  symbol: "BONK",
  name: "Bonk",
  amountSOL: 0.5,
  buyPrice: 0.000001,
  currentPrice: 0.000001,
  openDate: T0 - 90_000,
  status: "open",
  auto: false,
  autoSellForbidden: false,
  ...extra,
});

type RowSpec = {
  trade: TradeRecord;
  tab?: TradesTab;
  livePrice?: number;
  liveScore?: number | null;
  liveMacd?: string | null;
  onDeleted?: () => void;
};

function rows(specs: RowSpec[]) {
  const ui = (list: RowSpec[]) => (
    <div role="table">
      <div role="rowgroup">
        {list.map((spec) => (
          <TradeRow
            key={spec.trade.id}
            trade={spec.trade}
            tab={spec.tab ?? "open"}
            livePrice={spec.livePrice}
            liveScore={spec.liveScore}
            liveMacd={spec.liveMacd}
            onDeleted={spec.onDeleted ?? (() => {})}
          />
        ))}
      </div>
    </div>
  );
  const view = render(ui(specs));
  return { ...view, update: (next: RowSpec[]) => view.rerender(ui(next)) };
}
const row = (spec: RowSpec) => rows([spec]);

const cell = (id: string, column: number) =>
  document.querySelector(`[data-trade-id="${id}"]`)!.querySelectorAll('[role="cell"]')[column] as HTMLElement;

// Lets the questions the rows queued go out, and their answers and the renders they cause run.
async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.reset();
  forgetStoredScores();
  bridge.answer("get_token_data_by_mint", {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("token cell", () => {
  it.each([
    ["an https image", "https://cdn.example/bonk.png", "https://cdn.example/bonk.png"],
    ["a data image", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["an http image", "http://cdn.example/bonk.png", "/placeholder-token.svg"],
    ["a script address", "javascript:alert(1)", "/placeholder-token.svg"],
    ["a data address that is no image", "data:text/html,<b>x</b>", "/placeholder-token.svg"],
    ["no image", "", "/placeholder-token.svg"],
  ])("shows %s as %s", (_what, url, src) => {
    row({ trade: trade({ token_image_url: url }) });
    expect(cell("t1", 0).querySelector("img")!.getAttribute("src")).toBe(src);
  });

  it("replaces an image that fails to load by the placeholder", () => {
    row({ trade: trade({ token_image_url: "https://cdn.example/gone.png" }) });
    const img = cell("t1", 0).querySelector("img")!;
    fireEvent.error(img);
    expect(img.getAttribute("src")).toBe("/placeholder-token.svg");
  });

  it.each([
    ["the symbol", { symbol: "<b>BONK</b>", name: "Bonk" }, "<b>BONK</b>"],
    ["the name without symbol", { symbol: "", name: "Bonk <i>Inu</i>" }, "Bonk <i>Inu</i>"],
    ["Unknown without either", { symbol: null, name: null }, "Unknown"],
  ])("names the token by %s, as text", (_what, names, label) => {
    row({ trade: trade(names) });
    expect(within(cell("t1", 0)).getByText(label)).toBeTruthy();
    expect(cell("t1", 0).querySelector("b, i")).toBeNull();
    expect(within(cell("t1", 0)).getByText("So1MintA...")).toBeTruthy();
  });

  it.each([
    [true, "AUTO", 0],
    [false, "MANUAL", 1],
  ])("a trade with auto %s is marked %s and has %s auto-sell buttons", (auto, badge, buttons) => {
    row({ trade: trade({ auto }) });
    expect(within(cell("t1", 0)).getByText(badge)).toBeTruthy();
    expect(screen.queryAllByTitle(/^Auto-sell/)).toHaveLength(buttons);
  });
});

describe("durations", () => {
  it("runs every open row's duration from one 500 ms clock", () => {
    const intervals = vi.spyOn(globalThis, "setInterval");
    const { unmount } = rows([
      { trade: trade({ id: "a", openDate: T0 - 90_000 }) },
      { trade: trade({ id: "b", openDate: (T0 - 26 * 3_600_000) / 1000 }) },
      { trade: trade({ id: "c", openDate: T0 - 59_500 }) },
    ]);
    expect(intervals.mock.calls.filter(([, ms]) => ms === CLOCK_TICK_MS)).toHaveLength(1);
    expect(["a", "b", "c"].map((id) => cell(id, 1).textContent)).toEqual(["1m 30s", "1d 2h", "59s"]);
    act(() => vi.advanceTimersByTime(CLOCK_TICK_MS));
    expect(["a", "b", "c"].map((id) => cell(id, 1).textContent)).toEqual(["1m 30s", "1d 2h", "1m 0s"]);
    unmount();
    expect(liveClockRunning()).toBe(false);
  });

  it.each([
    ["a closed trade on the closed tab", { status: "closed", closeDate: T0 - 90_000 + 250_000 }, "closed", "4m 10s"],
    ["a trade without open date", { openDate: null }, "open", "-"],
  ])("shows %s as %s, without the clock", (_what, extra, tab, text) => {
    row({ trade: trade(extra as Partial<TradeRecord>), tab: tab as TradesTab });
    expect(cell("t1", 1).textContent).toBe(text);
    expect(liveClockRunning()).toBe(false);
  });
});

describe("figures", () => {
  it.each([
    ["a missing amount", { amountSOL: undefined }, 2, "0.0000 SOL"],
    ["a small amount", { amountSOL: 0.0004 }, 2, "0.000400000 SOL"],
    ["a missing buy price", { buyPrice: 0 }, 3, "N/A"],
    ["a buy price", {}, 3, "0.0₅1 SOL"],
    ["a falling change", { changePct: -12.5 }, 5, "-12.50%"],
    ["a max change", { maxChangePct: 33.333 }, 6, "+33.33%"],
    ["an open P&L", { pnl: 0.0123 }, 7, "+0.012300 SOL"],
    ["a losing P&L", { pnl: -1.5 }, 7, "-1.5000 SOL"],
  ])("shows %s", (_what, extra, column, text) => {
    row({ trade: trade(extra) });
    expect(cell("t1", column).textContent).toBe(text);
  });

  it.each([
    [12.5, "pos"],
    [-1, "neg"],
    [0, "flat"],
  ])("marks a change of %s as %s", (change, name) => {
    row({ trade: trade({ changePct: change }) });
    expect(cell("t1", 5).className).toMatch(new RegExp(`_${name}_`));
  });

  it("re-prices from the live price, keeps the peak, and leaves a trade without buy price alone", () => {
    const view = rows([
      { trade: trade({ id: "a" }), livePrice: 0.0000015 },
      { trade: trade({ id: "z", buyPrice: 0, changePct: 3 }), livePrice: 0.0000015 },
    ]);
    expect([cell("a", 4).textContent, cell("a", 5).textContent, cell("a", 6).textContent, cell("a", 7).textContent]).toEqual([
      "0.0₅15 SOL",
      "+50.00%",
      "+50.00%",
      "+0.250000 SOL",
    ]);
    view.update([
      { trade: trade({ id: "a" }), livePrice: 0.0000009 },
      { trade: trade({ id: "z", buyPrice: 0, changePct: 3 }), livePrice: 0.0000009 },
    ]);
    expect([cell("a", 5).textContent, cell("a", 6).textContent, cell("a", 7).textContent]).toEqual([
      "-10.00%",
      "+50.00%",
      "-0.050000 SOL",
    ]);
    expect([cell("z", 4).textContent, cell("z", 5).textContent]).toEqual(["0.0₅1 SOL", "+3.00%"]);
  });

  it("is not re-priced on the closed tab", () => {
    row({ trade: trade({ status: "closed", sellPrice: 0.000002, currentPrice: 0, final_pnl: 0.5 }), tab: "closed", livePrice: 0.000009 });
    expect([cell("t1", 4).textContent, cell("t1", 7).textContent]).toEqual(["0.0₅2 SOL", "+0.500000 SOL"]);
  });

  it("shows the stored score and MACD signal of the token, else the values at buy", async () => {
    bridge.answer("get_token_data_by_mint", (args: { mint: string }) => (args.mint === MINT ? { comprehensive_score: 55.56, macd_signal: "bearish" } : {}));
    rows([
      { trade: trade({ id: "a" }) },
      { trade: trade({ id: "b", mint: "Other", comprehensive_score_at_buy: 72, macd_signal_at_buy: "strong_bullish" }) },
      { trade: trade({ id: "c", mint: "Third" }) },
    ]);
    await settle();
    expect([cell("a", 8).textContent, cell("a", 9).textContent]).toEqual(["55.6", "bearish"]);
    expect([cell("a", 8).style.color, cell("a", 9).style.color]).toEqual(["rgb(245, 158, 11)", "rgb(239, 68, 68)"]);
    expect([cell("b", 8).textContent, cell("b", 9).textContent]).toEqual(["72.0", "strong_bullish"]);
    expect([cell("c", 8).textContent, cell("c", 9).textContent, cell("c", 9).style.color]).toEqual(["0", "Neutral", "rgb(107, 114, 128)"]);
    expect(bridge.callsOf("get_token_data_by_mint")).toEqual([{ mint: MINT }, { mint: "Other" }, { mint: "Third" }]);
  });

  it("follows the token's live score and signal over the stored ones, whichever came first", async () => {
    const stored = deferred();
    bridge.answer("get_token_data_by_mint", () => stored.promise);
    const view = rows([{ trade: trade(), liveScore: 90, liveMacd: "bullish" }]);
    await settle();
    await act(async () => stored.resolve({ mint: MINT, comprehensive_score: 10, macd_signal: "bearish" }));
    expect([cell("t1", 8).textContent, cell("t1", 9).textContent]).toEqual(["90.0", "bullish"]);
    view.update([{ trade: trade(), liveScore: 80, liveMacd: null }]);
    expect([cell("t1", 8).textContent, cell("t1", 9).textContent]).toEqual(["80.0", "Neutral"]);
    view.update([{ trade: trade() }]);
    expect([cell("t1", 8).textContent, cell("t1", 9).textContent]).toEqual(["10.0", "bearish"]);
  });

  it("rows of one token share the question for its stored data", async () => {
    bridge.answer("get_token_data_by_mint", { comprehensive_score: 61, macd_signal: "bullish" });
    rows([{ trade: trade({ id: "a" }) }, { trade: trade({ id: "b" }) }, { trade: trade({ id: "c", mint: "Other" }) }]);
    await settle();
    expect(bridge.callsOf("get_token_data_by_mint")).toEqual([{ mint: MINT }, { mint: "Other" }]);
    expect(["a", "b", "c"].map((id) => cell(id, 8).textContent)).toEqual(["61.0", "61.0", "61.0"]);
  });

  it("rows of many tokens ask for their stored data a few per task, after the task that drew them", async () => {
    bridge.answer("get_token_data_by_mint", { comprehensive_score: 61, macd_signal: "bullish" });
    const mints = Array.from({ length: 2 * QUESTIONS_PER_TASK + 1 }, (_, i) => `Mint${i}`);
    rows(mints.map((mint, i) => ({ trade: trade({ id: `r${i}`, mint }) })));
    const asked = () => bridge.callsOf("get_token_data_by_mint").length;
    const next = () => act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    expect(asked()).toBe(0);
    await next();
    expect(asked()).toBe(QUESTIONS_PER_TASK);
    await next();
    expect(asked()).toBe(2 * QUESTIONS_PER_TASK);
    await next();
    expect(bridge.callsOf("get_token_data_by_mint").map((args) => args.mint)).toEqual(mints);
    await settle();
    expect(mints.map((_, i) => cell(`r${i}`, 8).textContent)).toEqual(mints.map(() => "61.0"));
  });

  it("asks no score for a closed trade", async () => {
    row({ trade: trade({ status: "closed" }), tab: "closed" });
    await settle();
    expect(bridge.callsOf("get_token_data_by_mint")).toEqual([]);
  });
});

// A position the agent cannot sell says so under its row, in the agent's
// plain words (what failed, what to do) with its technical text on hover,
// until a trade-update says the sale can go again (or the trade closes). The
// browser check of the Trading view measures that it is drawn whole.
describe("a sale that cannot go", () => {
  const REFUSED =
    "The swap service's route for this sale needs more slippage than your setting allows. Raise the slippage setting to at least the route's slippage, or sell the tokens elsewhere. The agent keeps retrying.";
  const DETAIL =
    "Jupiter Ultra API error: Refused to sign swap transaction: instruction 5 allows a slippage of 300 bps, more than the 100 set";
  const mark = () => document.querySelector<HTMLElement>('[data-testid="sale-blocked"]');
  const tradeRow = () => document.querySelector<HTMLElement>('[data-trade-id="t1"]')!;

  it("draws the whole reason on a line under the row, across its columns, the technical text on hover", () => {
    row({ trade: trade({ saleBlocked: REFUSED, saleBlockedDetail: DETAIL }) });
    expect(mark()?.textContent).toBe(`⚠ Cannot sell: ${REFUSED}`);
    expect(mark()?.getAttribute("title")).toBe(DETAIL);
    // Not in the row, whose fixed height clips what does not fit: on the
    // line right under it, which spans every column of the open tab.
    expect(tradeRow().contains(mark())).toBe(false);
    const line = tradeRow().nextElementSibling as HTMLElement;
    expect(line.getAttribute("role")).toBe("row");
    expect(line.contains(mark())).toBe(true);
    expect(within(line).getByRole("cell").getAttribute("aria-colspan")).toBe("11");
    // The line grows with the text: it wraps, nothing around it has a height
    // of its own or hides what overflows, and the row keeps every row's height.
    for (const e of [mark()!, mark()!.parentElement!, line]) {
      const { height, maxHeight, overflow } = getComputedStyle(e);
      expect({ height, maxHeight, overflow }).toEqual({ height: "", maxHeight: "", overflow: "" });
    }
    expect(getComputedStyle(mark()!).whiteSpace).toBe("normal");
    expect(getComputedStyle(tradeRow()).height).toBe("58px");
  });

  it("takes the agent's words as text, never as markup", () => {
    const words = '<img src="x" onerror="alert(1)"> <b>route</b> refused';
    row({ trade: trade({ saleBlocked: words, saleBlockedDetail: "<i>detail</i>" }) });
    expect(mark()?.textContent).toBe(`⚠ Cannot sell: ${words}`);
    expect(mark()?.children.length).toBe(0);
    expect(mark()?.getAttribute("title")).toBe("<i>detail</i>");
  });

  it("follows the trade's updates and leaves with the close", async () => {
    row({ trade: trade({ saleBlocked: REFUSED, saleBlockedDetail: DETAIL }) });
    const other = "The swap service refused the sale order. If it keeps failing, sell the tokens elsewhere. The agent keeps retrying.";
    act(() => bridge.emit("trade-update", trade({ saleBlocked: other, saleBlockedDetail: "Jupiter Ultra error: JUPITER_ERROR_-2: route not found" })));
    expect(mark()?.textContent).toBe(`⚠ Cannot sell: ${other}`);
    expect(mark()?.getAttribute("title")).toBe("Jupiter Ultra error: JUPITER_ERROR_-2: route not found");

    // A mark without a detail has its reason on hover.
    act(() => bridge.emit("trade-update", trade({ saleBlocked: other, saleBlockedDetail: null })));
    expect(mark()?.getAttribute("title")).toBe(other);

    act(() => bridge.emit("trade-update", trade({ saleBlocked: null, saleBlockedDetail: null })));
    expect(mark()).toBeNull();
    expect(document.querySelector('[data-testid="sale-blocked-row"]')).toBeNull();

    act(() => bridge.emit("trade-update", trade({ saleBlocked: REFUSED })));
    expect(mark()).not.toBeNull();
    act(() => bridge.emit("closed-trade", { ...trade({ pnl: 0.1 }), saleBlocked: REFUSED }));
    await settle();
    expect(mark()).toBeNull();
  });

  it("draws nothing on a trade whose sale can go, or on a closed one", () => {
    for (const t of [trade(), trade({ saleBlocked: "" }), trade({ status: "closed", closeDate: T0, saleBlocked: REFUSED })]) {
      const view = row({ trade: t, tab: t.status === "closed" ? "closed" : "open" });
      expect(mark()).toBeNull();
      expect(tradeRow().nextElementSibling).toBeNull();
      view.unmount();
    }
  });
});

// A sale of the trade being confirmed on chain: the row says so on a line
// under it for as long as it lasts (the updates say when it ends), the sale
// named once and shortened, its whole signature on hover, and whether the
// user's close waits for it.
describe("a sale being confirmed", () => {
  const SALE = "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
  const mark = () => document.querySelector<HTMLElement>('[data-testid="sale-confirming"]');

  it("is drawn under the row while it lasts, with the close waiting for it, and leaves with the close", async () => {
    row({ trade: trade({ saleConfirming: SALE }) });
    expect(mark()?.textContent).toBe("⏳ Sale 5N1c…W2BL being confirmed on chain");
    expect(mark()?.getAttribute("title")).toBe(SALE);
    expect(document.querySelector<HTMLElement>('[data-trade-id="t1"]')!.contains(mark())).toBe(false);

    act(() => bridge.emit("trade-update", trade({ saleConfirming: SALE, closeWaiting: true })));
    expect(mark()?.textContent).toBe("⏳ Sale 5N1c…W2BL being confirmed on chain: closing once the chain tells");

    // The chain told: the rest is sold, and the trade closes with the earlier sale's booking.
    act(() => bridge.emit("trade-update", trade({ saleConfirming: null, closeWaiting: true })));
    expect(mark()?.textContent).toBe("⏳ Closing once the chain tells of its earlier sale");

    act(() => bridge.emit("trade-update", trade({ saleConfirming: null, closeWaiting: null })));
    expect(mark()).toBeNull();
    act(() => bridge.emit("trade-update", trade({ saleConfirming: SALE })));
    expect(mark()).not.toBeNull();
    act(() => bridge.emit("closed-trade", { ...trade({ pnl: 0.1 }), saleConfirming: SALE }));
    await settle();
    expect(mark()).toBeNull();
  });
});

describe("row events", () => {
  it("takes a trade-update of its own trade whole and ignores others", () => {
    row({ trade: trade() });
    act(() => bridge.emit("trade-update", { ...trade({ id: "other", pnl: 9 }) }));
    expect(cell("t1", 7).textContent).toBe("0.000000000 SOL");
    act(() => bridge.emit("trade-update", { ...trade({ pnl: 0.25, changePct: 25, status: "partial" }) }));
    expect([cell("t1", 5).textContent, cell("t1", 7).textContent]).toEqual(["+25.00%", "+0.250000 SOL"]);
  });

  it("a closed-trade of its own trade closes the row: no close button, a delete button, no more updates", async () => {
    row({ trade: trade() });
    act(() => bridge.emit("closed-trade", { ...trade({ pnl: 0.1 }), status: "open" }));
    await settle();
    const tr = document.querySelector('[data-trade-id="t1"]')!;
    expect(tr.getAttribute("data-status")).toBe("closed");
    expect(screen.queryByTitle("Close Trade")).toBeNull();
    expect(screen.getByTitle("Delete Trade")).toBeTruthy();
    expect(bridge.listenerCount("trade-update")).toBe(0);
    expect(bridge.listenerCount("closed-trade")).toBe(1);
  });

  it("rows share one listener per event, and each takes only its own trade's events", async () => {
    rows([{ trade: trade({ id: "a" }) }, { trade: trade({ id: "b" }) }, { trade: trade({ id: "c" }) }]);
    await settle();
    expect([bridge.listenerCount("trade-update"), bridge.listenerCount("closed-trade")]).toEqual([1, 1]);
    act(() => bridge.emit("trade-update", trade({ id: "b", pnl: 0.2 })));
    act(() => bridge.emit("closed-trade", trade({ id: "c" })));
    expect(["a", "b", "c"].map((id) => cell(id, 7).textContent)).toEqual(["0.000000000 SOL", "+0.200000 SOL", "0.000000000 SOL"]);
    expect(["a", "b", "c"].map((id) => document.querySelector(`[data-trade-id="${id}"]`)!.getAttribute("data-status"))).toEqual([
      "open",
      "open",
      "closed",
    ]);
  });

  it("keeps its own copy when handed a newer record of the same trade", () => {
    const view = row({ trade: trade() });
    act(() => bridge.emit("trade-update", trade({ pnl: 0.3 })));
    view.update([{ trade: trade({ pnl: 0.01, status: "partial" }) }]);
    expect(cell("t1", 7).textContent).toBe("+0.300000 SOL");
  });

  it("removes its listeners when it goes away", async () => {
    const { unmount } = row({ trade: trade() });
    await settle();
    unmount();
    for (const event of ["trade-update", "closed-trade"]) expect(bridge.listenerCount(event)).toBe(0);
  });
});

// The records the agent sent for a partly sold trade and an untouched open
// one (tests/balances/page_money_records_test.cpp writes them): the list's
// record, then the sell engine's trade-update at the live price. The row
// shows the P&L the agent counts for the same trade.
describe("recorded trades after their trade-update", () => {
  const listed = recorded.open_trades as TradeRecord[];
  const updates = recorded.trade_updates as TradeRecord[];
  const agentPnl = recorded.agent.pnl as Record<string, number>;
  const priceOf = (trade: TradeRecord) => (recorded.agent.price as Record<string, number>)[String(trade.mint)];
  const cases = updates.map((update) => [update.status, update, listed.find((t) => t.id === update.id)!] as const);

  it("records a partly sold trade and an untouched open one", () => {
    expect(cases.map(([status]) => status).sort()).toEqual(["open", "partial"]);
    expect(cases.every(([, , trade]) => trade !== undefined)).toBe(true);
  });

  it.each(cases)("the %s trade's update alone counts the agent's P&L to the 1e-9 SOL", (_status, update, trade) => {
    const copy = withAliases(update);
    const repriced = repricedTrade(copy, priceOf(trade)) ?? copy;
    expect(Math.abs((repriced.pnl as number) - agentPnl[String(trade.id)])).toBeLessThan(1e-9);
  });

  it.each(cases)("the %s trade's row shows the agent's P&L after the update", (_status, update, trade) => {
    const expected = agentPnl[String(trade.id)];
    row({ trade, livePrice: priceOf(trade) });
    act(() => bridge.emit("trade-update", update));
    expect(cell(String(trade.id), 7).firstElementChild!.textContent).toBe(`${plusSign(expected)}${formatSol(expected)} SOL`);
  });
});

describe("actions", () => {
  it("close sends the live price and now, and a second click while it runs sends nothing", async () => {
    const answer = deferred();
    bridge.answer("close_trade_by_id", () => answer.promise);
    row({ trade: trade(), livePrice: 0.0000021 });
    const button = screen.getByTitle("Close Trade") as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    expect(bridge.callsOf("close_trade_by_id")).toEqual([{ id: "t1", sellPrice: 0.0000021, sellPriceLegacy: null, timestamp: T0 }]);
    await act(async () => answer.resolve(1));
    expect(button.disabled).toBe(false);
  });

  it.each([
    ["the trade's current price", trade({ currentPrice: 0.000004 }), 0.000004],
    ["nothing", trade({ currentPrice: null }), null],
  ])("close without a live price sends %s", async (_what, record, price) => {
    bridge.answer("close_trade_by_id", 1);
    row({ trade: record });
    fireEvent.click(screen.getByTitle("Close Trade"));
    await settle();
    expect(bridge.callsOf("close_trade_by_id")[0].sellPrice).toBe(price);
  });

  it("a close whose real sale is being confirmed from the chain says so in a toast, never as a failure", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const message = "Sale 5N1c of So1Mint was sent and is being confirmed from the chain (Swap 5N1c unresolved)";
    bridge.answer("close_trade_by_id", { confirming: true, message });
    render(<Toaster />);
    row({ trade: trade() });
    fireEvent.click(screen.getByTitle("Close Trade"));
    await settle();
    expect(screen.getByText(`⏳ ${message}`)).toBeTruthy();
    expect(alert).not.toHaveBeenCalled();
    expect((screen.getByTitle("Close Trade") as HTMLButtonElement).disabled).toBe(false);
    act(() => toast.remove());
  });

  it.each([
    ["Close Trade", "close_trade_by_id", "open", "Trade not found", "Failed to close trade: Trade not found"],
    ["Close Trade", "close_trade_by_id", "open", "", "Failed to close trade: Unknown error"],
    ["Delete Trade", "delete_trade_by_id", "closed", "Database not available", "Failed to delete trade: Database not available"],
  ])("a failing %s alerts %s", async (title, command, status, error, text) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const onDeleted = vi.fn();
    bridge.fail(command, error);
    row({ trade: trade({ status }), tab: status === "closed" ? "closed" : "open", onDeleted });
    fireEvent.click(screen.getByTitle(title));
    await settle();
    expect(alert).toHaveBeenCalledWith(text);
    expect(onDeleted).not.toHaveBeenCalled();
    expect((screen.getByTitle(title) as HTMLButtonElement).disabled).toBe(false);
  });

  it("delete runs once however often it is clicked, then reloads the view", async () => {
    const answer = deferred();
    bridge.answer("delete_trade_by_id", () => answer.promise);
    const onDeleted = vi.fn();
    row({ trade: trade({ status: "closed" }), tab: "closed", onDeleted });
    const button = screen.getByTitle("Delete Trade") as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    await act(async () => answer.resolve(1));
    expect(bridge.callsOf("delete_trade_by_id")).toEqual([{ id: "t1" }]);
    expect(onDeleted).toHaveBeenCalledTimes(1);
  });

  it("the auto-sell button flips the trade's flag, and keeps it when refused", async () => {
    bridge.answer("toggle_auto_sell_forbidden", null);
    row({ trade: trade() });
    fireEvent.click(screen.getByTitle("Auto-sell ENABLED (respects SL/TP) - Click to disable"));
    await settle();
    expect(bridge.callsOf("toggle_auto_sell_forbidden")).toEqual([{ tradeId: "t1", forbidden: true }]);
    const off = screen.getByTitle("Auto-sell DISABLED (manual close only) - Click to enable");
    bridge.fail("toggle_auto_sell_forbidden", "Database pool not available");
    fireEvent.click(off);
    await settle();
    expect(bridge.callsOf("toggle_auto_sell_forbidden").at(-1)).toEqual({ tradeId: "t1", forbidden: false });
    expect(screen.getByTitle("Auto-sell DISABLED (manual close only) - Click to enable")).toBeTruthy();
  });

  it("the eye button asks the frame for the token's live charts with what the row shows", () => {
    const requests: unknown[] = [];
    const listener = (e: Event) => requests.push((e as CustomEvent).detail);
    window.addEventListener(NAVIGATION_REQUEST, listener);
    row({ trade: trade({ token_image_url: "http://insecure/x.png" }) });
    fireEvent.click(screen.getByTitle("View live charts"));
    window.removeEventListener(NAVIGATION_REQUEST, listener);
    expect(requests).toEqual([
      { view: "analysis", mint: MINT, tokenData: { name: "Bonk", symbol: "BONK", image: "/placeholder-token.svg", mint: MINT } },
    ]);
  });
});

describe("take-profit steps", () => {
  const step = (status: string, extra: Partial<TradeStep> = {}): TradeStep => ({
    profit_pct_target: 20,
    sell_percentage: 25,
    status,
    ...extra,
  });
  const stepped = (extra: Partial<TradeRecord> = {}) =>
    trade({
      take_profit_mode: "partial_steps",
      changePct: 30,
      steps: [
        step("executed", { id: "s1", sell_price: 0.0000012, step_pnl: 0.01, step_pnl_pct: 20, sell_token_amount: 1234.5, executed_at: T0 }),
        step("executed", { id: "s2", sell_price: 0.0000013, step_pnl: 0.02 }),
        step("pending", { id: "s3", profit_pct_target: 50 }),
        step("cancelled", { id: "s4", profit_pct_target: 100, sell_percentage: 25 }),
      ],
      ...extra,
    });

  it("shows 2/4 on the button with the realised sum, and the steps row when expanded", () => {
    row({ trade: stepped() });
    const button = screen.getByTitle("2/4 steps executed");
    expect(button.textContent).toBe("2/4");
    expect(within(cell("t1", 7)).getByText("+0.030000 realized")).toBeTruthy();
    expect(screen.queryByTestId("trade-steps-row")).toBeNull();
    fireEvent.click(button);
    const steps = screen.getByTestId("trade-steps-row");
    expect(steps.querySelector('[role="cell"]')!.getAttribute("aria-colspan")).toBe("11");
    expect(within(steps).getByText("Take Profit Steps (partial_steps)")).toBeTruthy();
    const cards = within(steps).getAllByTestId("trade-step");
    expect(cards.map((c) => c.querySelector("span")!.textContent)).toEqual(["#1", "#2", "#3", "#4"]);
    expect(within(cards[3]).getByText("FINAL")).toBeTruthy();
    expect(cards.filter((c) => within(c).queryByText("FINAL"))).toHaveLength(1);
    expect(within(cards[0]).getByText("25.0%")).toBeTruthy();
    expect(within(cards[3]).getByText("100.0% (ALL)")).toBeTruthy();
    expect(within(cards[0]).getByText("0.0₅12 SOL")).toBeTruthy();
    expect(within(cards[0]).getByText("+0.010000 SOL")).toBeTruthy();
    expect(within(cards[0]).getByText("(+20.00%)")).toBeTruthy();
    expect(within(cards[0]).getByText("1234.500000 tokens sold")).toBeTruthy();
    expect(within(cards[0]).getByText("Executed at 0.0₅12 SOL")).toBeTruthy();
    expect(within(cards[1]).queryByText("tokens sold")).toBeNull();
    expect(within(cards[2]).getByText("Target: +50.0%")).toBeTruthy();
    // 30 % of a 50 % target: three fifths of the bar, blue; a reached target is green.
    const fill = (card: HTMLElement) => (card.querySelector("[style]") as HTMLElement).style;
    expect([fill(cards[2]).width, fill(cards[2]).background]).toEqual(["60%", "rgb(59, 130, 246)"]);
    expect([fill(cards[0]).width, fill(cards[0]).background]).toEqual(["100%", "rgb(16, 185, 129)"]);
    fireEvent.click(button);
    expect(screen.queryByTestId("trade-steps-row")).toBeNull();
  });

  it("marks a pending step whose target is reached as ready", () => {
    row({ trade: stepped({ changePct: 60 }) });
    fireEvent.click(screen.getByTitle("2/4 steps executed"));
    const cards = screen.getAllByTestId("trade-step");
    expect(within(cards[2]).getByText("Ready to execute")).toBeTruthy();
  });

  it("sums the executed steps on the closed tab with the final P&L when it differs", () => {
    row({ trade: stepped({ status: "closed", final_pnl: 0.05 }), tab: "closed" });
    fireEvent.click(screen.getByTitle("2/4 steps executed"));
    const steps = screen.getByTestId("trade-steps-row");
    expect(steps.querySelector('[role="cell"]')!.getAttribute("aria-colspan")).toBe("9");
    expect(steps.textContent).toContain("Total Executed: 2/4 steps • Total Realized: +0.030000 SOL • Final P&L: +0.050000 SOL");
  });

  it("leaves the final P&L out when it equals the realised sum, and the summary off the active tab", () => {
    const view = row({ trade: stepped({ status: "closed", final_pnl: 0.03 }), tab: "closed" });
    fireEvent.click(screen.getByTitle("2/4 steps executed"));
    expect(screen.getByTestId("trade-steps-row").textContent).not.toContain("Final P&L:");
    view.unmount();
    row({ trade: stepped() });
    fireEvent.click(screen.getByTitle("2/4 steps executed"));
    expect(screen.getByTestId("trade-steps-row").textContent).not.toContain("Total Executed:");
  });

  it("shows no steps button for a trade that sells all at once", () => {
    row({ trade: stepped({ take_profit_mode: "sell_all" }) });
    expect(screen.queryByTitle(/steps executed$/)).toBeNull();
    expect(within(cell("t1", 7)).queryByText(/realized$/)).toBeNull();
  });
});
