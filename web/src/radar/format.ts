// Number formatters of the front end and the score colour, shared by the
// radar rows and the other views.

type MaybeNumber = number | null | undefined;

function present(value: MaybeNumber): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// Decimals for magnitudes below 10^-6: enough to show the first digits.
function tinyDecimals(value: number, floor: number, ceiling: number): number {
  const exponent = Math.abs(Math.floor(Math.log10(Math.abs(value))));
  return Math.min(ceiling, Math.max(floor, exponent + 2));
}

export function formatPrice(value: MaybeNumber, prefix = "$"): string {
  if (!present(value) || value === 0) return `${prefix}0.00`;
  const magnitude = Math.abs(value);
  if (magnitude < 0.000001) return prefix + value.toFixed(tinyDecimals(value, 12, 16));
  if (magnitude < 1000) return prefix + value.toFixed(12);
  return formatAmount(value, prefix);
}

export function formatPercent(value: MaybeNumber, decimals = 2): string {
  if (!present(value)) return "0.00%";
  return `${value.toFixed(Math.abs(value) < 0.01 ? 4 : decimals)}%`;
}

export function formatAmount(value: MaybeNumber, prefix = "", unit = ""): string {
  if (!present(value)) return `${prefix}0`;
  const magnitude = Math.abs(value);
  let text: string;
  if (magnitude >= 1e9) text = `${(value / 1e9).toFixed(2)}B`;
  else if (magnitude >= 1e6) text = `${(value / 1e6).toFixed(2)}M`;
  else if (magnitude >= 1e3) text = `${(value / 1e3).toFixed(2)}K`;
  // Zero reads as 0.00, not as a hundred decimals of nothing.
  else if (value === 0) text = value.toFixed(2);
  else if (magnitude < 0.000001) text = value.toFixed(tinyDecimals(value, 8, 100));
  else if (magnitude < 0.01) text = value.toFixed(6);
  else if (magnitude < 1) text = value.toFixed(4);
  else text = value.toFixed(2);
  return prefix + text + (unit ? ` ${unit}` : "");
}

export function formatMarketCap(value: MaybeNumber): string {
  return formatAmount(value, "$");
}

export function formatLiquidity(value: MaybeNumber): string {
  if (!present(value) || value <= 0) return "$0";
  if (value < 0.01) return "$<0.01";
  return formatAmount(value, "$");
}

// Counters: 999, 1.5K, 2.3M.
export function formatCount(value: MaybeNumber): string {
  if (!present(value)) return "0";
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)}M`;
  if (value >= 1_000) return `${(value / 1_000).toFixed(1)}K`;
  return String(Math.round(value));
}

// ---- Figures a trader compares: four significant digits ------------------

const SUBSCRIPT_DIGITS = "₀₁₂₃₄₅₆₇₈₉";
const UNITS = ["", "K", "M", "B", "T"] as const;
// From this many zeros after the decimal point on, they are counted instead
// of written: 0.00000157 reads 0.0₅157.
const COUNTED_ZEROS_FROM = 4;

function subscript(count: number): string {
  return [...String(count)].map((digit) => SUBSCRIPT_DIGITS[Number(digit)]).join("");
}

// A magnitude with four significant digits (trailing zeros dropped), so a
// 1 % move always shows: 1,000 and above with K, M, B or T, from 10^15 with
// its exponent; below 0.0001 in the zero-count form. The rounding decides
// the magnitude (999,960 is 1M).
export function formatSignificant(value: number): string {
  if (!Number.isFinite(value)) return "N/A";
  if (value === 0) return "0";
  const sign = value < 0 ? "-" : "";
  const [mantissa, exponentText] = Math.abs(value).toExponential(3).split("e");
  const exponent = Number(exponentText);
  const digits = mantissa!.replace(".", "").replace(/0+$/, "");
  if (exponent < 0) {
    const zeros = -exponent - 1;
    if (zeros >= COUNTED_ZEROS_FROM) return `${sign}0.0${subscript(zeros)}${digits}`;
    return `${sign}0.${"0".repeat(zeros)}${digits}`;
  }
  // Beyond the trillions (no real token gets there) the exponent is written,
  // so even a nonsense figure keeps the width of a real one.
  if (exponent >= 15) return `${sign}${digits[0]}${digits.length > 1 ? `.${digits.slice(1)}` : ""}e${exponent}`;
  const unit = Math.min(Math.floor(exponent / 3), UNITS.length - 1);
  const whole = exponent - unit * 3 + 1;
  const integer = digits.padEnd(whole, "0").slice(0, whole);
  const fraction = digits.slice(whole);
  return `${sign}${integer}${fraction ? `.${fraction}` : ""}${UNITS[unit]}`;
}

export type Currency = "USD" | "SOL";

// A price or an amount in its currency: "$0.0₅157", "-$1.5K", "0.0₇28 SOL";
// "N/A" for anything that is not a finite number.
export function formatFigure(value: MaybeNumber, currency: Currency): string {
  if (!present(value)) return "N/A";
  const text = formatSignificant(Math.abs(value));
  const sign = value < 0 ? "-" : "";
  return currency === "USD" ? `${sign}$${text}` : `${sign}${text} SOL`;
}

function channel(value: number): string {
  return Math.round(value * 255)
    .toString(16)
    .padStart(2, "0");
}

// Red through yellow to green in bands of ten points (HSL 80 %, 42 %).
export function scoreColor(score: unknown): string {
  const raw = typeof score === "number" && !Number.isNaN(score) ? score : 0;
  const clamped = Math.min(100, Math.max(0, raw));
  const band = Math.floor(clamped / 10) * 10;
  const hue = (band / 100) * 120;
  const saturation = 0.8;
  const lightness = 0.42;
  const chroma = (1 - Math.abs(2 * lightness - 1)) * saturation;
  const x = chroma * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = lightness - chroma / 2;
  const [r, g, b] =
    hue < 60 ? [chroma, x, 0] : hue < 120 ? [x, chroma, 0] : [0, chroma, x];
  return `#${channel(r + m)}${channel(g + m)}${channel(b + m)}`;
}
