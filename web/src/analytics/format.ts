// Number texts of the Analytics view: SOL amounts with nine decimals and
// percentages with two, with the readings of an absent value.

export function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** A SOL amount with nine decimals ("0.000000000" when absent or not a number). */
export function solValue(value: unknown): string {
  return (isNumber(value) ? value : 0).toFixed(9);
}

/** A SOL amount as "{nine decimals} SOL". */
export function solText(value: unknown): string {
  return `${solValue(value)} SOL`;
}

/** A percentage with two decimals and "%" ("0.00%" when absent or not a number). */
export function percentValue(value: unknown): string {
  return isNumber(value) ? `${value.toFixed(2)}%` : "0.00%";
}

/** A fraction as a percentage: times 100, two decimals, "%". */
export function fractionText(value: unknown): string {
  return isNumber(value) ? percentValue(value * 100) : "0.00%";
}

/** "+" for zero or more, nothing otherwise (the minus comes with the number). */
export function signOf(value: number): string {
  return value >= 0 ? "+" : "";
}
