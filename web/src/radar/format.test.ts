import { describe, expect, it } from "vitest";
import {
  formatAmount,
  formatCount,
  formatFigure,
  formatLiquidity,
  formatMarketCap,
  formatPercent,
  formatPrice,
  formatSignificant,
  scoreColor,
} from "./format";

describe("formatters", () => {
  it.each([
    ["formatPrice 0.5", formatPrice(0.5), "$0.500000000000"],
    ["formatPrice 0", formatPrice(0), "$0.00"],
    ["formatPrice absent", formatPrice(undefined), "$0.00"],
    ["formatPrice prefix", formatPrice(0, "◎"), "◎0.00"],
    ["formatPrice tiny keeps 12 decimals at least", formatPrice(0.0000002), "$0.000000200000"],
    ["formatPrice tinier widens", formatPrice(1.234e-14), "$0.0000000000000123"],
    ["formatPrice tiniest stops at 16", formatPrice(1e-20), "$0.0000000000000000"],
    ["formatPrice below 1000", formatPrice(999.5), "$999.500000000000"],
    ["formatPrice from 1000", formatPrice(1500), "$1.50K"],
    ["formatPrice negative tiny", formatPrice(-2e-7), "$-0.000000200000"],
    ["formatPercent 0", formatPercent(0), "0.0000%"],
    ["formatPercent absent", formatPercent(null), "0.00%"],
    ["formatPercent small", formatPercent(0.005), "0.0050%"],
    ["formatPercent default decimals", formatPercent(12.345), "12.35%"],
    ["formatPercent one decimal", formatPercent(12.345, 1), "12.3%"],
    ["formatPercent negative", formatPercent(-4.5), "-4.50%"],
    ["formatAmount 1500 $", formatAmount(1500, "$"), "$1.50K"],
    ["formatAmount absent", formatAmount(undefined, "$"), "$0"],
    ["formatAmount zero", formatAmount(0), "0.00"],
    ["formatAmount billions", formatAmount(2.5e9, "$"), "$2.50B"],
    ["formatAmount millions", formatAmount(-3.25e6), "-3.25M"],
    ["formatAmount tiny", formatAmount(5e-9), "0.00000000500"],
    ["formatAmount below 0.01", formatAmount(0.001234), "0.001234"],
    ["formatAmount below 1", formatAmount(0.5), "0.5000"],
    ["formatAmount plain", formatAmount(12.345, "", "SOL"), "12.35 SOL"],
    ["formatMarketCap", formatMarketCap(45000), "$45.00K"],
    ["formatLiquidity small", formatLiquidity(0.005), "$<0.01"],
    ["formatLiquidity zero", formatLiquidity(0), "$0"],
    ["formatLiquidity negative", formatLiquidity(-5), "$0"],
    ["formatLiquidity infinite", formatLiquidity(Infinity), "$0"],
    ["formatLiquidity normal", formatLiquidity(12345), "$12.35K"],
    ["formatCount 999", formatCount(999), "999"],
    ["formatCount 1500", formatCount(1500), "1.5K"],
    ["formatCount 2345678", formatCount(2_345_678), "2.3M"],
    ["formatCount absent", formatCount(undefined), "0"],
    ["formatCount 0", formatCount(0), "0"],
  ])("%s", (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    [0, "#c11515"],
    [9.9, "#c11515"],
    [10, "#c13815"],
    [50, "#c1c115"],
    [75, "#7cc115"],
    [100, "#15c115"],
    [150, "#15c115"],
    [-5, "#c11515"],
    [Number.NaN, "#c11515"],
    ["80", "#c11515"],
    [undefined, "#c11515"],
  ])("scoreColor(%s) is %s", (score, color) => {
    expect(scoreColor(score)).toBe(color);
  });
});

describe("figures with four significant digits", () => {
  it.each([
    // value, USD, SOL
    [1.57e-6, "$0.0₅157", "0.0₅157 SOL"],
    [1.5704e-6, "$0.0₅157", "0.0₅157 SOL"],
    [1.5723e-6, "$0.0₅1572", "0.0₅1572 SOL"],
    [4.2e-9, "$0.0₈42", "0.0₈42 SOL"],
    [1.234e-15, "$0.0₁₄1234", "0.0₁₄1234 SOL"],
    [9.99996e-7, "$0.0₅1", "0.0₅1 SOL"],
    [0.00012346, "$0.0001235", "0.0001235 SOL"],
    [0.5, "$0.5", "0.5 SOL"],
    [1, "$1", "1 SOL"],
    [187.426, "$187.4", "187.4 SOL"],
    [999.96, "$1K", "1K SOL"],
    [45_230, "$45.23K", "45.23K SOL"],
    [1_234_567, "$1.235M", "1.235M SOL"],
    [999_960, "$1M", "1M SOL"],
    [2.5e9, "$2.5B", "2.5B SOL"],
    [7.2e12, "$7.2T", "7.2T SOL"],
    [9.999e14, "$999.9T", "999.9T SOL"],
    [3.4e16, "$3.4e16", "3.4e16 SOL"],
    [1.42912e21, "$1.429e21", "1.429e21 SOL"],
    [0, "$0", "0 SOL"],
    [-0, "$0", "0 SOL"],
    [-1.57e-6, "-$0.0₅157", "-0.0₅157 SOL"],
    [-45_230, "-$45.23K", "-45.23K SOL"],
    [Number.NaN, "N/A", "N/A"],
    [Number.POSITIVE_INFINITY, "N/A", "N/A"],
    [Number.NEGATIVE_INFINITY, "N/A", "N/A"],
    [null, "N/A", "N/A"],
    [undefined, "N/A", "N/A"],
  ])("%s reads %s and %s", (value, usd, sol) => {
    expect(formatFigure(value, "USD")).toBe(usd);
    expect(formatFigure(value, "SOL")).toBe(sol);
  });

  it("shows a 1 % move at every magnitude", () => {
    for (let exponent = -15; exponent <= 12; exponent += 1) {
      const base = 1.234 * 10 ** exponent;
      expect(formatSignificant(base * 1.01), `at 1e${exponent}`).not.toBe(formatSignificant(base));
    }
  });
});
