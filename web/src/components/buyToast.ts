// The toasts of a Buy the user clicked (the radar's and the manual trade
// form's): what was bought, for how much and in which mode, or why it failed.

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

export function announceBuyFailure(failure: unknown): void {
  toast.error(`❌ Buy failed: ${errorText(failure)}`);
}
