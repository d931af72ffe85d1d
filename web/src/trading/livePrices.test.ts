// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { RadarState, RadarToken } from "../radar/radarStore";
import { LivePrices, priceEntryOf, samePrice } from "./livePrices";

// A radar store reduced to what the live prices read: its token list and its subscribers.
function radar(tokens: RadarToken[]) {
  let state = { tokens } as unknown as RadarState;
  const subscribers = new Set<() => void>();
  return {
    getState: () => state,
    subscribe: (listener: () => void) => {
      subscribers.add(listener);
      return () => void subscribers.delete(listener);
    },
    publish(next: RadarToken[]) {
      state = { ...state, tokens: next };
      for (const listener of [...subscribers]) listener();
    },
    subscribers: () => subscribers.size,
  };
}

describe("price entries", () => {
  it("takes a token's price with its score and signal, and none without a price", () => {
    expect(priceEntryOf({ mint: "a", current_price: 1, max_change_pct: 5, comprehensive_score: 40, macd_signal: "bullish" })).toEqual({
      current_price: 1,
      max_change_pct: 5,
      comprehensive_score: 40,
      macd_signal: "bullish",
    });
    expect(priceEntryOf({ mint: "a", current_price: 1 })).toEqual({ current_price: 1, max_change_pct: null, comprehensive_score: null, macd_signal: null });
    expect(priceEntryOf({ mint: "a", current_price: null })).toBeUndefined();
    expect(priceEntryOf(undefined)).toBeUndefined();
  });

  it.each([
    ["the price", { current_price: 2 }],
    ["the max change", { max_change_pct: 6 }],
    ["the score", { comprehensive_score: 41 }],
    ["the signal", { macd_signal: "bearish" }],
  ])("tells a move of %s", (_what, change) => {
    const base = { current_price: 1, max_change_pct: 5, comprehensive_score: 40, macd_signal: "bullish" };
    expect(samePrice(base, { ...base })).toBe(true);
    expect(samePrice(base, { ...base, ...change })).toBe(false);
    expect(samePrice(base, undefined)).toBe(false);
  });
});

describe("live prices per mint", () => {
  it("tells only the watchers of a token that moved, and keeps the same object while it does not", () => {
    const store = radar([
      { mint: "a", current_price: 1 },
      { mint: "b", current_price: 2 },
    ]);
    const prices = new LivePrices(store);
    const [onA, onA2, onB] = [vi.fn(), vi.fn(), vi.fn()];
    prices.watch("a", onA);
    prices.watch("a", onA2);
    prices.watch("b", onB);
    const first = prices.price("a");
    expect(first?.current_price).toBe(1);

    // Another token moves, a third appears, a new list with equal values: "a" is left alone.
    store.publish([{ mint: "a", current_price: 1 }, { mint: "b", current_price: 3 }, { mint: "c", current_price: 9 }]);
    expect([onA.mock.calls.length, onB.mock.calls.length]).toEqual([0, 1]);
    expect(prices.price("a")).toBe(first);

    store.publish([{ mint: "a", current_price: 1, comprehensive_score: 70 }, { mint: "b", current_price: 3 }]);
    expect([onA.mock.calls.length, onA2.mock.calls.length, onB.mock.calls.length]).toEqual([1, 1, 1]);
    expect(prices.price("a")?.comprehensive_score).toBe(70);

    // A token that leaves the radar has no price any more.
    store.publish([{ mint: "b", current_price: 3 }]);
    expect(onA).toHaveBeenCalledTimes(2);
    expect(prices.price("a")).toBeUndefined();
  });

  it("follows the radar only while some mint is watched", () => {
    const store = radar([{ mint: "a", current_price: 1 }]);
    const prices = new LivePrices(store);
    const stopA = prices.watch("a", () => {});
    const stopB = prices.watch("b", () => {});
    expect(store.subscribers()).toBe(1);
    stopA();
    expect(store.subscribers()).toBe(1);
    stopB();
    expect(store.subscribers()).toBe(0);
    // Read unwatched, the price is the list's current one.
    store.publish([{ mint: "a", current_price: 4 }]);
    expect(prices.price("a")?.current_price).toBe(4);
  });
});
