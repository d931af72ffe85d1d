import { confirmingMessage, isClosingAnswer } from "../../components/buyToast";
import { errorText } from "../../components/errorText";
import { invoke } from "../../ipc";

// The keys of an open trade this needs; the agent's record has many more.
type OpenTrade = { mint?: unknown; symbol?: unknown };

export type CloseFailure = { token: string; error: string };

// What closing every open trade came to: the tokens that failed, and those
// closing (a sale of theirs is being confirmed on chain: their trades end
// closed once the chain tells, which is no failure).
export type CloseOutcome = { failures: CloseFailure[]; closing: CloseFailure[] };

// The agent's answer when a token has no open trade left: its sell engine
// closed it between our listing and our close, which is what we wanted.
const ALREADY_CLOSED = "No open trades found for this mint";

// Closes every open trade, one token at a time, through close_trade: the same
// close the user gets by hand, so in real mode each token is really sold
// first. A token that fails does not stop the others; the answer names each
// one that is still open (its symbol, else its mint) with the agent's reason,
// and each one closing once the chain tells. Fails with the agent's text when
// the open trades cannot be listed.
export async function closeEveryOpenTrade(now: () => number = Date.now): Promise<CloseOutcome> {
  const trades = await invoke<OpenTrade[]>("get_open_trades");
  const tokens = new Map<string, string>();
  for (const trade of Array.isArray(trades) ? trades : []) {
    if (typeof trade?.mint !== "string" || trade.mint === "" || tokens.has(trade.mint)) continue;
    const symbol = typeof trade.symbol === "string" && trade.symbol.trim() !== "" ? trade.symbol : trade.mint;
    tokens.set(trade.mint, symbol);
  }
  const failures: CloseFailure[] = [];
  const closing: CloseFailure[] = [];
  for (const [mint, token] of tokens) {
    try {
      // No price: the agent takes the token's current one. A sale the chain
      // has not told of yet leaves its trade open until it does: closing.
      const answer = await invoke("close_trade", { mint, sellPrice: null, sellPriceLegacy: null, timestamp: now() });
      const confirming = confirmingMessage(answer);
      if (confirming !== null) (isClosingAnswer(answer) ? closing : failures).push({ token, error: confirming });
    } catch (failure) {
      const error = errorText(failure);
      if (error !== ALREADY_CLOSED) failures.push({ token, error });
    }
  }
  return { failures, closing };
}

export function closingText(closing: CloseFailure[]): string {
  return `Closing once the chain tells: ${closing.map((c) => c.token).join(", ")}`;
}

export function closeFailureText(failures: CloseFailure[]): string {
  return `Failed to close some trades: ${failures.map((f) => `${f.token} (${f.error})`).join(", ")}`;
}
