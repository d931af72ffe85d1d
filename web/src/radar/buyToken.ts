// The radar's Buy: a manual trade of the configured amount at the token's
// current price, a toast that says it was bought (or why not), then the
// Trading view for that token.

import { announceBuyFailure, announceOpened, type OpenAnswer } from "../components/buyToast";
import type { GlobalTradingConfig } from "../generated/native";
import type { RadarBridge, RadarToken } from "./radarStore";

// What get_trading_configuration answers, as far as a buy reads it; a test
// hands in only the keys it sets.
type TradingConfiguration = {
  global_config?: Partial<GlobalTradingConfig> | null;
  active_strategy?: string | null;
};

export function manualTrade(token: RadarToken, config: TradingConfiguration | null | undefined, nowMs: number) {
  const global = config?.global_config ?? {};
  const price = typeof token.current_price === "number" ? token.current_price : 0;
  return {
    id: `${token.mint}_${nowMs}`,
    mint: token.mint,
    symbol: token.symbol || "TOKEN",
    name: token.name || "Unknown Token",
    amountSOL: typeof global.buy_amount_sol === "number" ? global.buy_amount_sol : 0.05,
    buyPrice: price,
    sellPrice: null,
    openDate: nowMs,
    closeDate: null,
    status: "open",
    mode: global.trading_mode || "simulation",
    signature: null,
    maxChangePct: 0,
    auto: false,
    // Absent counts as enabled.
    autoSellForbidden: global.manual_trades_auto_sell_enabled === false,
    strategy: config?.active_strategy || "conservative",
    image: token.image || null,
    currentPrice: price,
    changePct: 0,
    pnl: 0,
  };
}

export async function buyToken(bridge: RadarBridge, token: RadarToken): Promise<boolean> {
  try {
    const config = await bridge.invoke<TradingConfiguration>("get_trading_configuration");
    const trade = manualTrade(token, config, Date.now());
    const answer = await bridge.invoke<OpenAnswer>("open_manual_trade", { trade });
    announceOpened(trade, answer);
    window.dispatchEvent(
      new CustomEvent("vexarin:navigation:request", { detail: { view: "trading", mint: token.mint } }),
    );
    return true;
  } catch (error) {
    console.error("Manual buy failed:", error);
    announceBuyFailure(error);
    return false;
  }
}
