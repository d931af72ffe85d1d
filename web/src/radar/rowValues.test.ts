// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { RadarToken } from "./radarStore";
import {
  changeText,
  devShare,
  holdersText,
  liquidityText,
  marketCapFigure,
  priceChange,
  priceFigure,
  safeImage,
  safeLink,
  scoreBadge,
  socialLinks,
  tokenAge,
  tokenLabel,
  tokenTooltip,
  top10Text,
  txPerMinute,
} from "./rowValues";

const t = (extra: Partial<RadarToken> = {}): RadarToken => ({ mint: "MintAddressXYZ", ...extra });
const NOW = 1_700_000_000_000;

describe("radar row values", () => {
  it.each([
    ["label: symbol", tokenLabel(t({ symbol: "PEPE", name: "Pepe Coin" })), "PEPE"],
    ["label: name cut to 6", tokenLabel(t({ name: "Longname Token" })), "Longna"],
    ["label: mint cut to 6", tokenLabel(t()), "MintAd"],
    ["label: nothing", tokenLabel({ mint: "" }), "UNKN"],
    ["tooltip", tokenTooltip(t({ symbol: "PEPE", name: "Pepe Coin" })), "PEPE - Pepe Coin"],
    ["tooltip without name", tokenTooltip(t({ symbol: "PEPE" })), "PEPE - Unknown Token"],
    ["age: formatted", tokenAge(t({ age_formatted: "5m", age: "x" }), NOW), "5m"],
    ["age: age", tokenAge(t({ age: "2d" }), NOW), "2d"],
    ["age: hours since creation", tokenAge(t({ created_timestamp: NOW / 1000 - 3 * 3600 - 59 }), NOW), "3h"],
    ["age: none", tokenAge(t(), NOW), "-"],
    ["liq: computed first", liquidityText(t({ liquidity_usd: 0.005, liquidity_formatted: "$9" })), "$<0.01"],
    ["liq: four significant digits", liquidityText(t({ liquidity_usd: 229_981.5 })), "$230K"],
    ["liq: formatted", liquidityText(t({ liquidity_usd: 0, liquidity_formatted: "$9.10K" })), "$9.10K"],
    ["liq: $0.00", liquidityText(t({ liquidity_formatted: "$0.00" })), "-"],
    ["holders", holdersText(t({ holders: 42 })), "42"],
    ["holders zero", holdersText(t({ holders: 0 })), "-"],
    ["top 10", top10Text(t({ top10: 12.345 })), "12.3%"],
    ["top 10 absent", top10Text(t()), "-"],
  ])("%s", (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    // The agent's price text is the SOL price with a "$": never shown.
    ["price in USD", priceFigure(t({ price_formatted: "$0.00000010", current_price: 1e-7 }), 157), "PRICE", "$0.0₄157", "0.0₆1 SOL at $157 per SOL"],
    ["price: a tiny price keeps four digits", priceFigure(t({ current_price: 2.02e-9 }), 150), "PRICE", "$0.0₆303", "0.0₈202 SOL at $150 per SOL"],
    ["price in SOL without a SOL/USD price", priceFigure(t({ current_price: 2.8e-8 }), null), "PRICE (SOL)", "0.0₇28", "0.0₇28 SOL (no SOL/USD price known)"],
    ["price: a useless SOL/USD price counts as none", priceFigure(t({ current_price: 0.5 }), 0), "PRICE (SOL)", "0.5", "0.5 SOL (no SOL/USD price known)"],
    ["price: nothing above 0", priceFigure(t({ current_price: 0, price_formatted: "$0.00000000" }), 150), "PRICE", "N/A", undefined],
    ["price: absent", priceFigure(t(), null), "PRICE (SOL)", "N/A", undefined],
    ["mcap in USD, SOL in the tooltip", marketCapFigure(t({ market_cap_formatted: "$45K", current_market_cap: 45230 }), 150), "MCAP", "$45.23K", "301.5 SOL"],
    ["mcap in SOL through the record's own SOL/USD price", marketCapFigure(t({ current_market_cap: 45000, sol_usd_price: 150 }), null), "MCAP (SOL)", "300", "$45K"],
    ["mcap without any SOL/USD price", marketCapFigure(t({ current_market_cap: 45000 }), null), "MCAP (SOL)", "-", "$45K (no SOL/USD price known)"],
    ["mcap none", marketCapFigure(t({ current_market_cap: 0, market_cap_formatted: "$0" }), 150), "MCAP", "-", undefined],
  ])("%s", (_name, figure, header, text, title) => {
    expect(figure).toEqual(title === undefined ? { header, text } : { header, text, title });
  });

  it.each([
    [{ change24h_formatted: "+12.5%", price_change_total: 3 }, 12.5, "+12.50%"],
    [{ change24h_formatted: "-3.2%" }, -3.2, "-3.20%"],
    [{ change24h_formatted: "n/a", price_change_total: 3 }, 0, "0.0000%"],
    [{ price_change_total: 7 }, 7, "+7.00%"],
    [{}, 0, "0.0000%"],
  ])("price change of %o is %s", (extra, change, text) => {
    expect(priceChange(t(extra))).toBe(change);
    expect(changeText(priceChange(t(extra)))).toBe(text);
  });

  it.each([
    [{ tx_velocity_per_minute: 4.6, tx_per_min: 9 }, 5],
    [{ tx_per_min: 2.2 }, 2],
    [{}, 0],
  ])("transactions per minute of %o is %d", (extra, expected) => {
    expect(txPerMinute(t(extra))).toBe(expected);
  });

  it.each([
    [0.05, { sold: true, text: "Sold" }],
    [0.1, { sold: false, text: "0.1%" }],
    [5.25, { sold: false, text: "5.3%" }],
    [undefined, { sold: false, text: "-" }],
  ])("creator share %s", (dev, expected) => {
    expect(devShare(t({ dev_pct: dev }))).toEqual(expected);
  });

  it.each([
    [{ comprehensive_score: 0 }, "0", "#c11515"],
    [{}, "0", "#c11515"],
    [{ comprehensive_score: 72.46 }, "72.5", "#7cc115"],
    [{ comprehensive_score: 72, score_color: "#123456" }, "72.0", "#123456"],
    [{ comprehensive_score: 55, score_color: "red; background:url(x)" }, "55.0", "#c1c115"],
  ])("score badge of %o", (extra, text, color) => {
    expect(scoreBadge(t(extra))).toEqual({ text, color });
  });

  it.each([
    ["https://pepe.example/", "https://pepe.example/"],
    [" http://pepe.example ", "http://pepe.example"],
    ["javascript:alert(1)", undefined],
    ["file:///etc/passwd", undefined],
    ["not a url", undefined],
    ["", undefined],
    [42, undefined],
  ])("link %s opens as %s", (link, expected) => {
    expect(safeLink(link)).toBe(expected);
  });

  it.each([
    ["https://cdn.example/logo.png", "https://cdn.example/logo.png"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["http://cdn.example/logo.png", undefined],
    ["data:text/html,<script>", undefined],
    ["ipfs://bafy", undefined],
  ])("image %s loads as %s", (image, expected) => {
    expect(safeImage(image)).toBe(expected);
  });

  it.each([
    [9999, "+9999.00%"],
    [10_000, "+10K%"],
    [937_329.4, "+937.3K%"],
    [466_716_667.82, "+466.7M%"],
    [-12.5, "-12.50%"],
  ])("a change of %s reads %s", (change, text) => {
    expect(changeText(change)).toBe(text);
  });

  it("social links come in order, web addresses only", () => {
    const links = socialLinks(t({ telegram: "https://t.me/x", twitter: "javascript:x", website: "https://w.example" }));
    expect(links.map((l) => [l.kind, l.title])).toEqual([
      ["website", "Visit Website"],
      ["telegram", "Join Telegram"],
    ]);
  });
});
