// The transaction list's rules: the newest trades first, one entry per
// signature, at most LIST_LIMIT kept and SHOWN_LIMIT drawn; and the texts of
// one entry.

import { solPriceText } from "../format/figures";

export type StoredTransaction = {
  signature?: unknown;
  tx_type?: unknown;
  timestamp_ms?: unknown;
  timestamp?: unknown;
  price?: unknown;
  price_formatted?: unknown;
  token_amount_formatted?: unknown;
  sol_amount_formatted?: unknown;
  time_formatted?: unknown;
  [key: string]: unknown;
};

export const LIST_LIMIT = 30;
export const SHOWN_LIMIT = 20;

// A live trade goes in front; an entry with its signature is dropped first,
// so a trade the list already holds moves to the front instead of doubling.
export function withTransaction(list: readonly StoredTransaction[], transaction: StoredTransaction): StoredTransaction[] {
  const signature = transaction.signature;
  const rest = signature === undefined || signature === null ? list : list.filter((entry) => entry.signature !== signature);
  return [transaction, ...rest].slice(0, LIST_LIMIT);
}

// Native times: above 0 and below 10^12 they are seconds, else milliseconds.
export function toMilliseconds(value: number): number {
  return value > 0 && value < 1e12 ? value * 1000 : value;
}

// A time of 0 (or below) is no time: the record was stored without one.
function timeValue(value: unknown): number | undefined {
  if (value === null || value === undefined || value === "") return undefined;
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

// The local time of day with two-digit hours, minutes and seconds. One
// formatter serves every entry: toLocaleTimeString builds a new one per call,
// which cost more than the rest of the list's drawing at a busy token's rate.
let timeOfDay: Intl.DateTimeFormat | null = null;
function localTimeOfDay(date: Date): string {
  timeOfDay ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return timeOfDay.format(date);
}

export function transactionTime(transaction: StoredTransaction): string {
  const time = timeValue(transaction.timestamp_ms) ?? timeValue(transaction.timestamp);
  if (time !== undefined) {
    try {
      const date = new Date(toMilliseconds(time));
      if (!Number.isNaN(date.getTime())) return localTimeOfDay(date);
    } catch {
      // An unrepresentable time falls back to the agent's own text.
    }
  }
  return text(transaction.time_formatted) ?? "N/A";
}

export type TransactionTexts = { kind: string; type: string; price: string; time: string; tokens: string; sol: string };

export function transactionTexts(transaction: StoredTransaction): TransactionTexts {
  const type = text(transaction.tx_type);
  const tokens = text(transaction.token_amount_formatted);
  const sol = text(transaction.sol_amount_formatted);
  return {
    kind: type && /^[a-z_-]+$/i.test(type) ? type.toLowerCase() : "unknown",
    type: type ? type.toUpperCase() : "?",
    // A trade's price is in SOL. The agent's stored rows write it with a "$"
    // and its live ones without, so the figure is made here from the number.
    price: solPriceText(transaction.price ?? transaction.price_formatted),
    time: transactionTime(transaction),
    tokens: tokens === "Unknown" ? "Amount N/A" : `${tokens ?? "0.00"} tokens`,
    sol: sol === "N/A" ? "SOL N/A" : `${sol ?? "0.0000"} SOL`,
  };
}
