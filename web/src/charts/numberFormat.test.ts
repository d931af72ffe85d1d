// @vitest-environment node
import { describe, expect, it } from "vitest";
import { CHART_NUMBER_FORMAT, chartNumberText } from "./numberFormat";

describe("numbers the chart draws", () => {
  it.each([
    // As the kit writes them with a price precision of 12.
    ["a price", "0.000000054000", "0.0₇54"],
    ["a price with five digits", "0.000000054383", "0.0₇54383"],
    ["two axis ticks a step apart stay apart", "0.000000054350", "0.0₇5435"],
    ["a price of a whole SOL", "1.250000000000", "1.25"],
    ["a price of more digits than shown", "0.000001234567", "0.0₅123457"],
    ["zero", "0.000000000000", "0"],
    ["a negative MACD value", "-0.000000001230", "-0.0₈123"],
    ["a negative zero", "-0.000000000", "0"],
    ["a score", "54.23", "54.23"],
    ["an on-balance volume", "120000", "120K"],
    ["a volume in thousands", "12345.67", "12.3457K"],
    ["a number handed as a number", 0.5, "0.5"],
    // Texts that are no plain decimal pass unchanged.
    ["the kit's own unit text", "1.234K", "1.234K"],
    ["a placeholder", "--", "--"],
    ["a percentage", "2.50%", "2.50%"],
    ["the kit's folded form", "0.0{7}54000", "0.0{7}54000"],
  ])("%s: %j reads %s", (_name, text, shown) => {
    expect(chartNumberText(text)).toBe(shown);
  });

  it("is what the chart's options install: no thousands separator, the page's notation", () => {
    expect(CHART_NUMBER_FORMAT.thousandsSeparator).toEqual({ sign: "" });
    expect(CHART_NUMBER_FORMAT.decimalFold?.format?.("0.000000070070")).toBe("0.0₇7007");
  });
});
