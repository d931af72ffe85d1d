// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  formatAmount,
  formatCount,
  formatLiquidity,
  formatMarketCap,
  formatPercent,
  scoreColor,
} from "./format";

describe("formatters", () => {
  it.each([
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
