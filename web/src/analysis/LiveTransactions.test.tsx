import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FRAME_FALLBACK_MS } from "../components/frameOrTimeout";
import { bridge, deferred } from "../testing/fakeBridge";
import { LIST_DRAW_MS, LiveTransactions } from "./LiveTransactions";
import { tokenEvents } from "./tokenEvents";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// A token event as the panels get it: at the next frame, here at once.
const emitFrame = (event: string, payload: unknown) => {
  bridge.emit(event, payload);
  tokenEvents.flush();
};

const MINT = "MintTx";
const tx = (signature: string, extra: Record<string, unknown> = {}) => ({
  mint: MINT,
  signature,
  tx_type: "buy",
  // Marks the entry in the list: without a time stamp the agent's time text shows.
  time_formatted: `p-${signature}`,
  token_amount_formatted: "10",
  sol_amount_formatted: "0.1",
  ...extra,
});
const shown = () => [...document.querySelectorAll(".transaction-time")].map((e) => e.textContent);
const prices = () => [...document.querySelectorAll(".transaction-price")].map((e) => e.textContent);
const settle = () => act(async () => {});

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("LiveTransactions", () => {
  it("loads the newest thirty of the token and draws twenty", async () => {
    bridge.answer("get_recent_transactions_by_mint", Array.from({ length: 30 }, (_, i) => tx(`s${i}`)));
    render(<LiveTransactions selectedMint={MINT} isLiveMode />);
    expect(screen.getByText("Loading transactions...")).toBeTruthy();
    await settle();
    expect(bridge.callsOf("get_recent_transactions_by_mint")).toEqual([{ mint: MINT, limit: 30 }]);
    expect(shown()).toHaveLength(20);
    expect(document.querySelector(".transaction-item")?.classList).toContain("buy");
    expect(screen.getAllByText("10 tokens")).toHaveLength(20);
  });

  it("in live mode puts each trade of the token in front, once per signature", async () => {
    bridge.answer("get_recent_transactions_by_mint", [tx("a"), tx("b")]);
    render(<LiveTransactions selectedMint={MINT} isLiveMode />);
    await settle();
    // Three trades in one frame: applied in the order they came.
    act(() => {
      bridge.emit("transaction-update", tx("c"));
      bridge.emit("transaction-update", tx("b", { time_formatted: "p-b2" }));
      bridge.emit("transaction-update", { ...tx("d"), mint: "Other" });
    });
    expect(shown()).toEqual(["p-a", "p-b"]);
    act(() => tokenEvents.flush());
    expect(shown()).toEqual(["p-b2", "p-c", "p-a"]);
  });

  it("draws a busy token's trades in batches, at most once per window, losing none and keeping none of a mint left", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    try {
      bridge.answer("get_recent_transactions_by_mint", ({ mint }: Record<string, unknown>) => (mint === MINT ? [tx("a")] : [tx("n", { mint: "Next" })]));
      const { rerender } = render(<LiveTransactions selectedMint={MINT} isLiveMode />);
      await settle();
      act(() => emitFrame("transaction-update", tx("b")));
      expect(shown()).toEqual(["p-b", "p-a"]);
      act(() => emitFrame("transaction-update", tx("c")));
      act(() => emitFrame("transaction-update", tx("d")));
      expect(shown()).toEqual(["p-b", "p-a"]);
      act(() => vi.advanceTimersByTime(LIST_DRAW_MS));
      expect(shown()).toEqual(["p-d", "p-c", "p-b", "p-a"]);
      // A trade still waiting when the user opens another token is not drawn there.
      act(() => emitFrame("transaction-update", tx("e")));
      rerender(<LiveTransactions selectedMint="Next" isLiveMode />);
      await settle();
      act(() => vi.advanceTimersByTime(LIST_DRAW_MS));
      expect(shown()).toEqual(["p-n"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("still takes live trades while the window draws no frames (hidden or minimised)", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.stubGlobal("requestAnimationFrame", () => 0);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    try {
      bridge.answer("get_recent_transactions_by_mint", [tx("a")]);
      render(<LiveTransactions selectedMint={MINT} isLiveMode />);
      await settle();
      act(() => bridge.emit("transaction-update", tx("b")));
      expect(shown()).toEqual(["p-a"]);
      act(() => vi.advanceTimersByTime(FRAME_FALLBACK_MS));
      expect(shown()).toEqual(["p-b", "p-a"]);
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it("shows every price in SOL in the page's notation, stored and live alike", async () => {
    // As the agent sends them: its stored rows write the SOL price with a "$",
    // its live trades without one.
    bridge.answer("get_recent_transactions_by_mint", [
      tx("a", { price: 0.0000000541, price_formatted: "$0.000000054" }),
      tx("b", { price_formatted: "$0.000000061" }),
    ]);
    render(<LiveTransactions selectedMint={MINT} isLiveMode />);
    await settle();
    act(() => {
      bridge.emit("transaction-update", tx("c", { price: 0.00000007007, price_formatted: "0.00000007007" }));
      bridge.emit("transaction-update", tx("d", { price: 0 }));
      tokenEvents.flush();
    });
    expect(shown()).toEqual(["p-d", "p-c", "p-a", "p-b"]);
    expect(prices()).toEqual(["N/A", "0.0₇7007 SOL", "0.0₇541 SOL", "0.0₇61 SOL"]);
  });

  it("ignores live trades outside live mode", async () => {
    bridge.answer("get_recent_transactions_by_mint", [tx("a")]);
    render(<LiveTransactions selectedMint={MINT} isLiveMode={false} />);
    await settle();
    expect(bridge.listenerCount("transaction-update")).toBe(0);
    act(() => emitFrame("transaction-update", tx("c")));
    expect(shown()).toEqual(["p-a"]);
  });

  it("drops the answer for a mint left before it came", async () => {
    const old = deferred<unknown>();
    bridge.answer("get_recent_transactions_by_mint", ({ mint }: Record<string, unknown>) => (mint === MINT ? old.promise : [tx("new", { mint: "Next" })]));
    const { rerender } = render(<LiveTransactions selectedMint={MINT} isLiveMode />);
    rerender(<LiveTransactions selectedMint="Next" isLiveMode />);
    await settle();
    await act(async () => old.resolve([tx("stale")]));
    expect(shown()).toEqual(["p-new"]);
  });

  it.each([
    ["a failure", () => bridge.fail("get_recent_transactions_by_mint", "Database not available"), ["Failed to load transactions", "Database not available"]],
    ["an empty answer", () => bridge.answer("get_recent_transactions_by_mint", []), ["No transaction history", "This token has no recorded transactions in the database"]],
    ["an answer that is no list", () => bridge.answer("get_recent_transactions_by_mint", { rows: [] }), ["No transaction history"]],
  ])("shows %s", async (_name, script, texts) => {
    script();
    render(<LiveTransactions selectedMint={MINT} isLiveMode />);
    await settle();
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
  });
});
