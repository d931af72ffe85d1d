// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatFigure, formatSignificant, priceNumber, solPriceText } from "./figures";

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

describe("the digits kept", () => {
  it.each([
    [5.4383e-8, 5, "0.0₇54383"],
    [5.4383e-8, 2, "0.0₇54"],
    [5.4383e-8, 1, "0.0₇5"],
    [12_345.678, 6, "12.3457K"],
    [120_000, 6, "120K"],
    [0.5, 6, "0.5"],
  ])("%s with %i digits reads %s", (value, digits, text) => {
    expect(formatSignificant(value, digits)).toBe(text);
  });
});

describe("prices as the agent sends them", () => {
  it.each([
    ["a number", 0.0000000541, 0.0000000541],
    ["a stored text with the dollar sign it should not carry", "$0.000000054", 0.000000054],
    ["a live text without one", "0.00000007007", 0.00000007007],
    ["a text with thousands separators", "1,234.5", 1234.5],
    ["a negative text", "-0.5", -0.5],
    ["a text that is no number", "about 5", undefined],
    ["an empty text", "", undefined],
    ["not a finite number", Number.POSITIVE_INFINITY, undefined],
    ["NaN", Number.NaN, undefined],
    ["nothing", undefined, undefined],
    ["an object", { price: 1 }, undefined],
  ])("%s", (_name, value, number) => {
    expect(priceNumber(value)).toBe(number);
  });

  it.each([
    [0.0000000541, "0.0₇541 SOL"],
    ["$0.000000054", "0.0₇54 SOL"],
    [187.426, "187.4 SOL"],
    [0, "N/A"],
    [null, "N/A"],
    ["N/A", "N/A"],
  ])("the SOL price %j reads %s", (value, text) => {
    expect(solPriceText(value)).toBe(text);
  });
});
