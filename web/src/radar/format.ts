// Number formatters of the radar rows and the score colour. Prices and money
// figures have the page's one notation (format/figures.ts).

import { formatFigure } from "../format/figures";

type MaybeNumber = number | null | undefined;

function present(value: MaybeNumber): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// Decimals for magnitudes below 10^-6: enough to show the first digits.
function tinyDecimals(value: number, floor: number, ceiling: number): number {
  const exponent = Math.abs(Math.floor(Math.log10(Math.abs(value))));
  return Math.min(ceiling, Math.max(floor, exponent + 2));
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
  return formatFigure(value, "USD");
}

// Counters: 999, 1.5K, 2.3M.
export function formatCount(value: MaybeNumber): string {
  if (!present(value)) return "0";
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)}M`;
  if (value >= 1_000) return `${(value / 1_000).toFixed(1)}K`;
  return String(Math.round(value));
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
