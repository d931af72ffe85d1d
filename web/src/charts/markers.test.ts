// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { KLineData } from "klinecharts";
import { barSpacing, chartTradeOfReal, millisOf, nearestCandle, tradeMarkers } from "./markers";

const candle = (timestamp: number, close: number): KLineData => ({ timestamp, open: close, high: close, low: close, close, volume: 0 });
const candles = [candle(1000, 1), candle(2000, 2), candle(3000, 3)];

describe("trade markers", () => {
  it("aligns each point to the nearest candle, the first of a tie, at its close", () => {
    expect(nearestCandle(1400, candles)?.timestamp).toBe(1000);
    expect(nearestCandle(1500, candles)?.timestamp).toBe(1000);
    expect(nearestCandle(1600, candles)?.timestamp).toBe(2000);
    expect(nearestCandle(99999, candles)?.timestamp).toBe(3000);
    expect(nearestCandle(5, [])).toBeUndefined();

    const [buy, sell] = tradeMarkers(
      [{ mint: "M", entry_timestamp: 1600, entry_price: 1.9, exit_timestamp: 2900, exit_price: 3.1 }],
      candles,
    );
    expect(buy).toMatchObject({
      id: "trade_0_buy",
      groupId: "tradeMarkers",
      name: "buyMarker",
      points: [{ timestamp: 2000, value: 2 }],
      lock: true,
      visible: true,
      zLevel: 10,
      extendData: { tradeType: "buy", price: 1.9, alignedPrice: 2, originalTimestamp: 1600, alignedTimestamp: 2000, isReal: false },
    });
    expect(sell).toMatchObject({ id: "trade_0_sell", name: "sellMarker", points: [{ timestamp: 3000, value: 3 }] });
  });

  it("keeps a trade's own time and price without candles, and marks real trades blue", () => {
    const [buy, sell] = tradeMarkers([{ entry_timestamp: 1234, entry_price: 5, exit_timestamp: 2345, exit_price: 6, is_real: true }], []);
    expect(buy).toMatchObject({ name: "realBuyMarker", points: [{ timestamp: 1234, value: 5 }] });
    expect(sell).toMatchObject({ name: "realSellMarker", points: [{ timestamp: 2345, value: 6 }] });
  });

  it("skips a trade without an entry and keeps the numbers of those after it", () => {
    const overlays = tradeMarkers(
      [
        { entry_timestamp: 1000, entry_price: null },
        { entry_timestamp: 0, entry_price: 1 },
        { entry_timestamp: 2000, entry_price: 2, exit_timestamp: 0, exit_price: 3 },
        { entry_timestamp: 3000, entry_price: 3, exit_timestamp: 3000, exit_price: 4 },
      ],
      candles,
    );
    expect(overlays.map((o) => o.id)).toEqual(["trade_2_buy", "trade_3_buy", "trade_3_sell"]);
  });

  it("fits the bars into the chart's width", () => {
    expect(barSpacing(1200, 400)).toBe(3);
    expect(barSpacing(1200, 10)).toBe(50);
    expect(barSpacing(1200, 3000)).toBe(1);
    expect(barSpacing(null, 400)).toBe(3);
    expect(barSpacing(1000, 3)).toBe(50);
    expect(barSpacing(1000, 7)).toBe(50);
    expect(barSpacing(700, 100)).toBe(7);
  });

  it("reads native times in seconds or milliseconds", () => {
    expect(millisOf(1_700_000_000)).toBe(1_700_000_000_000);
    expect(millisOf(1_700_000_000_000)).toBe(1_700_000_000_000);
  });

  it("turns a stored trade into a chart trade", () => {
    expect(
      chartTradeOfReal({ mint: "M", buy_price: 1, sell_price: null, open_date: 10, close_date: null, realized_pnl_pct: 5, exit_reason: null }),
    ).toMatchObject({ entry_timestamp: 10, entry_price: 1, exit_timestamp: null, exit_price: null, pnl: 5, is_real: true });
  });
});
