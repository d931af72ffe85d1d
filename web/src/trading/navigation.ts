// Requests to the frame to show another view (the frame listens on the window).
export const NAVIGATION_REQUEST = "vexarin:navigation:request";

export type ChartTokenData = { name?: string; symbol?: string; image?: string; mint: string };

/** Shows the Live Charts view for a trade's token. */
export function openLiveCharts(token: ChartTokenData): void {
  window.dispatchEvent(
    new CustomEvent(NAVIGATION_REQUEST, { detail: { view: "analysis", mint: token.mint, tokenData: token } }),
  );
}
