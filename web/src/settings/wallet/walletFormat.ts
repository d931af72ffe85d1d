// The wallet panel's text forms of the balance record and the address.
import { toMilliseconds } from "../../analytics/portfolioData";

/** The balance record as the agent answers it; every field may be missing. */
export type WalletInfo = {
  mode?: string;
  sol_balance?: number | string | null;
  total_lamports?: number | string | null;
  balance?: number | string | null;
  vexarin_tokens?: number | string | null;
  last_rpc_sync?: number | null;
  lastSync?: number | null;
};

const LAMPORTS_PER_SOL = 1_000_000_000;

// Balances may arrive as numbers or as decimal text (lamports exceed what a
// JSON number carries exactly on some providers).
function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** SOL with four decimals: `sol_balance` when it is there and not 0, else the lamports. */
export function solText(info: WalletInfo | null): string {
  if (!info) return "0.0000";
  const sol = numberOf(info.sol_balance);
  if (sol !== null && sol !== 0) return sol.toFixed(4);
  const lamports = numberOf(info.total_lamports ?? info.balance);
  return ((lamports ?? 0) / LAMPORTS_PER_SOL).toFixed(4);
}

/** The product-token holding as a whole number with US thousands separators. */
export function holdingText(info: WalletInfo | null): string {
  const tokens = numberOf(info?.vexarin_tokens) ?? 0;
  return Math.trunc(tokens).toLocaleString("en-US");
}

/** The last chain sync in local date and time; "Never" without one. */
export function syncText(info: WalletInfo | null): string {
  const at = numberOf(info?.last_rpc_sync ?? info?.lastSync);
  if (at === null || at <= 0) return "Never";
  return new Date(toMilliseconds(at)).toLocaleString();
}

/** The first and last eight characters of an address. */
export function shortAddress(publicKey: string): string {
  if (publicKey.length <= 19) return publicKey;
  return `${publicKey.slice(0, 8)}...${publicKey.slice(-8)}`;
}
