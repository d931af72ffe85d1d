// The token panels of the Live Charts view, as the view and the chart panel
// import them: the token metrics header (which carries the manual trade
// form), the token card, the MACD card and the list of the token's latest
// transactions. Until the panels themselves are here, each is a plain
// element under its own class with the properties it will take.
import { createElement } from "react";

type TokenRecord = Record<string, unknown> & { mint?: string; symbol?: string; name?: string; image?: string };

export type TokenMetricsProps = {
  selectedMint: string;
  tokenMetadata?: TokenRecord | null;
  sharedTokenData?: TokenRecord | null;
  tradeTokenData?: TokenRecord | null;
};

export type LiveTokenCardWithAIProps = {
  mint: string;
  initialData?: TokenRecord | null;
  onTokenDataUpdate?: (record: TokenRecord) => void;
};

export type MacdIndicatorCardProps = { selectedMint: string; tokenSymbol?: string };

export type LiveTransactionsProps = { selectedMint: string; isLiveMode: boolean };

export function TokenMetrics({ selectedMint }: TokenMetricsProps) {
  return createElement("div", { className: "token-metrics-header-fusion", "data-mint": selectedMint });
}

export function LiveTokenCardWithAI({ mint }: LiveTokenCardWithAIProps) {
  return createElement("div", { className: "token-card", "data-mint": mint });
}

export function MacdIndicatorCard({ selectedMint }: MacdIndicatorCardProps) {
  return createElement("div", { className: "macd-indicator-card", "data-mint": selectedMint });
}

export function LiveTransactions({ selectedMint }: LiveTransactionsProps) {
  return createElement("div", { className: "live-transactions-section", "data-mint": selectedMint });
}
