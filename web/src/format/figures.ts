// The page's one notation for prices and money figures, used by every view
// and, through the chart kit's formatting hook, by the charts: four
// significant digits, runs of four zeros or more after the decimal point
// counted in subscript (0.00000157 reads 0.0₅157), thousands and above with
// K, M, B or T. The currency goes with the figure: "$" before a US-dollar
// figure, " SOL" after a SOL one, and nothing else ever carries either.

type MaybeNumber = number | null | undefined;

export type Currency = "USD" | "SOL";

const SUBSCRIPT_DIGITS = "₀₁₂₃₄₅₆₇₈₉";
const UNITS = ["", "K", "M", "B", "T"] as const;
// From this many zeros after the decimal point on, they are counted instead
// of written: 0.00000157 reads 0.0₅157.
const COUNTED_ZEROS_FROM = 4;

function present(value: MaybeNumber): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function subscript(count: number): string {
  return [...String(count)].map((digit) => SUBSCRIPT_DIGITS[Number(digit)]).join("");
}

// A magnitude with `digits` significant digits (four unless said; trailing
// zeros dropped), so a 1 % move always shows: 1,000 and above with K, M, B or
// T, from 10^15 with its exponent; below 0.0001 in the zero-count form. The
// rounding decides the magnitude (999,960 is 1M).
export function formatSignificant(value: number, digits = 4): string {
  if (!Number.isFinite(value)) return "N/A";
  if (value === 0) return "0";
  const sign = value < 0 ? "-" : "";
  const [mantissa, exponentText] = Math.abs(value).toExponential(Math.max(0, digits - 1)).split("e");
  const exponent = Number(exponentText);
  const kept = mantissa!.replace(".", "").replace(/0+$/, "");
  if (exponent < 0) {
    const zeros = -exponent - 1;
    if (zeros >= COUNTED_ZEROS_FROM) return `${sign}0.0${subscript(zeros)}${kept}`;
    return `${sign}0.${"0".repeat(zeros)}${kept}`;
  }
  // Beyond the trillions (no real token gets there) the exponent is written,
  // so even a nonsense figure keeps the width of a real one.
  if (exponent >= 15) return `${sign}${kept[0]}${kept.length > 1 ? `.${kept.slice(1)}` : ""}e${exponent}`;
  const unit = Math.min(Math.floor(exponent / 3), UNITS.length - 1);
  const whole = exponent - unit * 3 + 1;
  const integer = kept.padEnd(whole, "0").slice(0, whole);
  const fraction = kept.slice(whole);
  return `${sign}${integer}${fraction ? `.${fraction}` : ""}${UNITS[unit]}`;
}

// A price or an amount in its currency: "$0.0₅157", "-$1.5K", "0.0₇28 SOL";
// "N/A" for anything that is not a finite number.
export function formatFigure(value: MaybeNumber, currency: Currency): string {
  if (!present(value)) return "N/A";
  const text = formatSignificant(Math.abs(value));
  const sign = value < 0 ? "-" : "";
  return currency === "USD" ? `${sign}$${text}` : `${sign}${text} SOL`;
}

// A price the agent sent as a number or as a numeric text (its stored texts
// carry a "$" even on SOL prices, so only the digits are taken).
export function priceNumber(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value !== "string") return undefined;
  const digits = value.trim().replace(/^\$/, "").replace(/,/g, "");
  if (!/^-?\d+(\.\d+)?$/.test(digits)) return undefined;
  return Number(digits);
}

// A SOL price, "N/A" when there is none; a price of 0 is no price.
export function solPriceText(value: unknown): string {
  const price = priceNumber(value);
  return price === undefined || price === 0 ? "N/A" : formatFigure(price, "SOL");
}
