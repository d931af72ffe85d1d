// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { GlobalTradingConfig } from "../generated/native";
import recorded from "../../../tests/data/page/trade_money_records.json";
import { formSettings, manualTradeRecord, positionSummary, randomSuffix, summaryTexts, tradablePrice, type OpenTrade } from "./manualTrade";

describe("manual trade settings", () => {
  it.each<[string, Partial<GlobalTradingConfig> | null, Partial<ReturnType<typeof formSettings>>]>([
    ["no configuration", null, { buyAmountSol: 0.1, mode: "simulation", autoSellForbidden: false, maxTradesPerToken: 1 }],
    ["zeros fall back", { buy_amount_sol: 0, max_trades_per_token: 0 }, { buyAmountSol: 0.1, maxTradesPerToken: 1 }],
    ["set values", { buy_amount_sol: 0.25, max_trades_per_token: 3 }, { buyAmountSol: 0.25, maxTradesPerToken: 3 }],
    ["mode lower-cased", { trading_mode: "REAL" }, { mode: "real" }],
    ["auto-sell off forbids it", { manual_trades_auto_sell_enabled: false }, { autoSellForbidden: true }],
    ["auto-sell on allows it", { manual_trades_auto_sell_enabled: true }, { autoSellForbidden: false }],
  ])("%s", (_name, global, expected) => {
    expect(formSettings(global)).toMatchObject(expected);
  });

  it.each([
    [0.001, 0.001],
    [0, undefined],
    [-1, undefined],
    [Number.NaN, undefined],
    [null, undefined],
    [undefined, undefined],
  ])("price %s trades at %s", (price, expected) => {
    expect(tradablePrice(price)).toBe(expected);
  });
});

describe("the trade record of a manual buy", () => {
  const settings = formSettings({ buy_amount_sol: 0.2, trading_mode: "Simulation", manual_trades_auto_sell_enabled: false });

  it("has every key in the agent's order with the form's values", () => {
    const record = manualTradeRecord({ mint: "MINT", price: 0.00004, symbol: "PEPE", image: "https://i/x.png", settings, nowMs: 1_700_000_000_123, suffix: "abc123xyz" });
    expect(Object.keys(record)).toEqual([
      "id", "mint", "symbol", "name", "amountSOL", "buyPrice", "sellPrice", "openDate", "closeDate", "status", "mode",
      "signature", "maxChangePct", "auto", "autoSellForbidden", "strategy", "image", "currentPrice", "changePct", "pnl",
      "realizedPnl", "effectiveBuyPrice", "effectiveSellPrice", "totalFeesSol", "netPnl", "takeProfitMode",
      "originalTokenAmount", "remainingTokenAmount", "totalSoldSol", "steps", "isExpanded", "comprehensiveScore",
      "macdSignal", "closeReason", "finalChangePct", "finalPnl", "finalMaxChangePct", "buyResponseRaw", "sellResponseRaw",
    ]);
    expect(record).toMatchObject({
      id: "manual-1700000000123-abc123xyz",
      mint: "MINT",
      symbol: "PEPE",
      name: "PEPE",
      amountSOL: 0.2,
      buyPrice: 0.00004,
      currentPrice: 0.00004,
      sellPrice: null,
      openDate: 1_700_000_000_123,
      closeDate: null,
      status: "open",
      mode: "simulation",
      auto: false,
      autoSellForbidden: true,
      strategy: "manual",
      image: "https://i/x.png",
      takeProfitMode: "sell_all",
      steps: [],
      maxChangePct: 0,
    });
  });

  it("names a token without a symbol and leaves out a missing image", () => {
    const record = manualTradeRecord({ mint: "M", price: 1, settings, nowMs: 5, suffix: "000000000" });
    expect(record).toMatchObject({ symbol: "TOKEN", name: "Manual Trade", image: null });
  });

  it("makes ids the agent accepts", () => {
    const draws = [0, 0.999999, 0.5, 0.1, 0.9, 0.35, 0.72, 0.01, 0.99];
    let i = 0;
    const suffix = randomSuffix(() => draws[i++]);
    expect(suffix).toBe("0zi3wcp0z");
    expect(randomSuffix(() => 0.9999999999)).toBe("zzzzzzzzz");
    expect(`manual-1700000000123-${randomSuffix()}`).toMatch(/^[A-Za-z0-9_-]{1,128}$/);
  });
});

describe("the position summary", () => {
  it.each([
    ["a gain", [{ buyPrice: 1, amountSOL: 0.1 }], 1.5, { count: 1, invested: 0.1, pnl: 0.05, pnlPct: 50 }],
    ["two trades", [{ buyPrice: 2, amountSOL: 0.1 }, { buyPrice: 1, amountSOL: 0.1 }], 1, { count: 2, invested: 0.2, pnl: -0.05, pnlPct: -25 }],
    ["no price: valued at the buy price", [{ buyPrice: 1, amountSOL: 0.3 }], 0, { invested: 0.3, pnl: 0, pnlPct: 0 }],
    ["no price: valued at the last recorded one", [{ buyPrice: 1, amountSOL: 0.3, currentPrice: 1.1 }], 0, { invested: 0.3, pnl: 0.03 }],
    ["a trade without buy price holds no tokens the agent can count", [{ buyPrice: 0, amountSOL: 0.2 }, { buyPrice: 1, amountSOL: 0.1 }], 2, { invested: 0.30000000000000004, pnl: -0.1 }],
    ["every fee booked counts", [{ buyPrice: 1, amountSOL: 0.1, total_fees_sol: 0.00058 }], 1, { pnl: -0.00058 }],
    ["a trade without amount", [{ buyPrice: 1 }], 2, { invested: 0, pnl: 0, pnlPct: 0 }],
  ])("%s", (_name, trades, price, expected) => {
    const summary = positionSummary(trades, price);
    for (const [key, value] of Object.entries(expected)) expect(summary[key as keyof typeof summary]).toBeCloseTo(value, 10);
  });

  // get_open_trades_for_token's answer for a token whose one trade a step
  // sold a quarter of (tests/balances/page_money_records_test.cpp records it).
  it("of a recorded partly sold trade is the agent's P&L to the 1e-9 SOL", () => {
    const trades = recorded.open_trades_for_token as OpenTrade[];
    const price = (recorded.agent.price as Record<string, number>)[String(trades[0].mint)];
    const agent = (recorded.agent.pnl as Record<string, number>)[String(trades[0].id)];
    expect(trades.map((t) => t.status)).toEqual(["partial"]);
    const summary = positionSummary(trades, price);
    expect(Math.abs(summary.pnl - agent)).toBeLessThan(1e-9);
    expect(summary.invested).toBe(trades[0].amountSOL);
  });

  it.each([
    [{ count: 2, invested: 0.2, pnl: -0.01, pnlPct: -5 }, { invested: "0.2000 SOL", pnl: "-0.0100", pnlPct: "-5.0%", positive: false }],
    [{ count: 1, invested: 0.1, pnl: 0, pnlPct: 0 }, { invested: "0.1000 SOL", pnl: "+0.0000", pnlPct: "+0.0%", positive: true }],
    [{ count: 1, invested: 0.1, pnl: 0.0123, pnlPct: 12.34 }, { pnl: "+0.0123", pnlPct: "+12.3%", positive: true }],
  ])("summary %j reads %j", (summary, expected) => {
    expect(summaryTexts(summary)).toMatchObject(expected);
  });
});
