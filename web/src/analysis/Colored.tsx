// A figure coloured by how good it is: green at or past `good`, amber at or
// past `medium`, red otherwise (with `invert`, smaller is better). Missing or
// unreadable values read "N/A" in grey.

export const GOOD_COLOUR = "#10b981";
export const MEDIUM_COLOUR = "#f59e0b";
export const BAD_COLOUR = "#ef4444";
export const MISSING_COLOUR = "#9ca3af";

export type ColoredProps = {
  value: number | string | null | undefined;
  good: number;
  medium: number;
  suffix?: string;
  digits?: number;
  color?: string;
  invert?: boolean;
};

// The text and colour a value shows; exported for the tables that test it.
export function coloredFigure({ value, good, medium, suffix = "%", digits = 1, color, invert = false }: ColoredProps): {
  text: string;
  color: string;
} {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (value === null || value === undefined || Number.isNaN(number)) return { text: "N/A", color: MISSING_COLOUR };
  const text = `${typeof value === "string" ? value : number.toFixed(digits)}${suffix}`;
  if (color) return { text, color };
  const better = (limit: number) => (invert ? number <= limit : number >= limit);
  return { text, color: better(good) ? GOOD_COLOUR : better(medium) ? MEDIUM_COLOUR : BAD_COLOUR };
}

export function Colored(props: ColoredProps) {
  const { text, color } = coloredFigure(props);
  return <span style={{ color, fontWeight: 600 }}>{text}</span>;
}
