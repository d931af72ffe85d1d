// The toast of a position the agent could not sell: which one, why (the
// agent's own text) and what the user can do. The agent sends it once per
// trade and kind of reason; the trade's row keeps the reason meanwhile.

import toast from "react-hot-toast";
import { useNativeEvent } from "../components/useNativeEvent";
import { isolated } from "../format/isolate";

export type SaleBlocked = { symbol?: string | null; reason?: string | null; advice?: string | null };

// How long the toast stays: long enough to read a reason and its advice.
export const SALE_BLOCKED_TOAST_MS = 20_000;

export function saleBlockedText({ symbol, reason, advice }: SaleBlocked): string {
  const what = symbol ? isolated(symbol) : "a position";
  const why = reason ? `: ${reason}` : "";
  return `⚠️ Could not sell ${what}${why}. ${advice ?? ""}`.trim();
}

export function useSaleBlockedToasts(): void {
  useNativeEvent("sale-blocked", (payload) => {
    if (!payload) return;
    toast.error(saleBlockedText(payload), { duration: SALE_BLOCKED_TOAST_MS, id: `sale-blocked-${payload.trade_id}-${payload.kind}` });
  });
}

export function SaleBlockedToasts(): null {
  useSaleBlockedToasts();
  return null;
}
