// The toasts of a Buy the user clicked (the radar's and the manual trade
// form's): what was bought, for how much and in which mode, that a real swap
// was sent and is being confirmed from the chain, or why it failed; and the
// same "being confirmed" of a close whose sale the chain has not shown yet.

import toast from "react-hot-toast";
import { errorText } from "./errorText";
import { isolated } from "../format/isolate";

export type BoughtTrade = { symbol?: string | null; amountSOL: number; mode?: string | null };

export function boughtText({ symbol, amountSOL, mode }: BoughtTrade): string {
  const what = symbol ? isolated(symbol) : "token";
  const simulated = (mode || "simulation").toLowerCase() !== "real";
  return `✅ Bought ${what} for ${amountSOL} SOL${simulated ? " (simulation)" : ""}`;
}

export function announceBuy(trade: BoughtTrade): void {
  toast.success(boughtText(trade));
}

// What open_manual_trade answers: null once the trade is stored, or, for a
// real buy whose swap was sent but whose transaction the chain does not show
// yet, that it is being confirmed (the trade opens once the chain shows it).
export type OpenAnswer = null | { confirming?: boolean; message?: string };

// The message of an answer that says its swap was sent and is being
// confirmed from the chain (a buy's, or a close's, close_trade_by_id and
// close_trade, whose trade closes once the chain shows its sale); null for
// any other answer.
export function confirmingMessage(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { confirming, closing, message } = answer as { confirming?: unknown; closing?: unknown; message?: unknown };
  if (confirming !== true) return null;
  const text = typeof message === "string" && message ? message : "Swap sent: being confirmed from the chain";
  // The agent's text names the sale's signature (often more than once) beside
  // a mint: too long for a toast. The toast names the sale once, shortened.
  const signature = SIGNATURE.exec(text)?.[0];
  if (signature === undefined) return text;
  const sale = shortSignature(signature);
  if (closing === true) return `Closing: sale ${sale} is being confirmed on chain; the trade ends closed once the chain tells`;
  return `Swap ${sale} was sent and is being confirmed from the chain`;
}

// A transaction signature as the agent names one: base58, 64 to 88
// characters (a mint, at most 44, is none).
const SIGNATURE = /[1-9A-HJ-NP-Za-km-z]{64,88}/;

// A signature shortened to fit a toast or a row: its first and last four.
export function shortSignature(signature: string): string {
  return signature.length > 12 ? `${signature.slice(0, 4)}…${signature.slice(-4)}` : signature;
}

// Whether an answer of a close says the trade is closing: a sale of it is
// being confirmed, and the trade ends closed once the chain tells.
export function isClosingAnswer(answer: unknown): boolean {
  return typeof answer === "object" && answer !== null && (answer as { closing?: unknown }).closing === true;
}

export function confirmingText(answer: unknown): string | null {
  const message = confirmingMessage(answer);
  return message === null ? null : `⏳ ${message}`;
}

// A close answered as being confirmed says so in a toast (true); any other
// answer is the close done (false).
export function announceConfirmingClose(answer: unknown): boolean {
  const confirming = confirmingText(answer);
  if (confirming) toast(confirming);
  return confirming !== null;
}

// The toast of an opening the agent answered: bought, or sent and being confirmed.
export function announceOpened(trade: BoughtTrade, answer: unknown): void {
  const confirming = confirmingText(answer);
  if (confirming) toast(confirming);
  else announceBuy(trade);
}

export function announceBuyFailure(failure: unknown): void {
  toast.error(`❌ Buy failed: ${errorText(failure)}`);
}
