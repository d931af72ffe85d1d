// The candle charts write their numbers in the page's notation. The kit
// turns every number it draws (axis ticks, the last-price and indicator
// marks, the legends, the crosshair label) into a plain decimal text with
// the symbol's or the indicator's precision and hands it to its decimal-fold
// hook last; the hook rewrites it with the page's formatter, keeping the
// digits the kit chose (up to six), so neighbouring axis ticks stay apart.
// Texts that are not plain decimals (the kit's own 1.5K) pass unchanged.
import type { Options } from "klinecharts";
import { formatSignificant } from "../format/figures";

const MOST_DIGITS = 6;
const PLAIN_DECIMAL = /^-?\d+(\.\d+)?$/;

function significantDigits(text: string): number {
  const [integer = "", fraction = ""] = text.replace("-", "").split(".");
  const digits = `${integer}${fraction.replace(/0+$/, "")}`.replace(/^0+/, "");
  return Math.min(MOST_DIGITS, Math.max(1, digits.length));
}

export function chartNumberText(text: string | number): string {
  const raw = String(text);
  if (!PLAIN_DECIMAL.test(raw)) return raw;
  return formatSignificant(Number(raw), significantDigits(raw));
}

// For the kit's init options: no thousands separator (the notation has its
// own units), the page's notation for every number.
export const CHART_NUMBER_FORMAT: Pick<Options, "thousandsSeparator" | "decimalFold"> = {
  thousandsSeparator: { sign: "" },
  decimalFold: { format: chartNumberText },
};
