// The token panels of the Live Charts view, as the view and the chart panel
// import them: the token metrics header (which carries the manual trade
// form), the token card, the MACD card and the list of the token's latest
// transactions.
export { TokenMetrics, type TokenMetricsProps } from "./TokenMetrics";
export { LiveTokenCardWithAI, type LiveTokenCardWithAIProps } from "./LiveTokenCardWithAI";
export { MacdIndicatorCard, type MacdIndicatorCardProps } from "./MacdIndicatorCard";
export { LiveTransactions, type LiveTransactionsProps } from "./LiveTransactions";
