// The SOL/USD price the agent converts with (its price stream's last price,
// the same one its USD market caps and liquidity were computed with), asked
// again every half minute. Null while none is known: the command failed or
// has not answered yet; the radar then shows its figures in SOL.

import { useEffect, useRef, useState } from "react";
import type { RadarBridge } from "./radarStore";

export const SOL_USD_REFRESH_MS = 30_000;

function usable(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;
}

export function useSolUsdPrice(bridge: RadarBridge): number | null {
  const [price, setPrice] = useState<number | null>(null);
  const shown = useRef<number | null>(null);
  useEffect(() => {
    let live = true;
    // Only a changed price redraws the list.
    const take = (value: number | null) => {
      if (!live || value === shown.current) return;
      shown.current = value;
      setPrice(value);
    };
    const ask = () => {
      bridge.invoke<number>("get_current_sol_usd_price").then(
        (answer) => take(usable(answer)),
        () => take(null),
      );
    };
    ask();
    const timer = setInterval(ask, SOL_USD_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [bridge]);
  return price;
}
