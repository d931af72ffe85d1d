import { useCallback, useSyncExternalStore } from "react";
import { useRadarStore, type RadarToken } from "../radar/TokensProvider";
import type { RadarStore } from "../radar/radarStore";
import { isNumber, type LivePrice } from "./tradeValues";

// A token's live price with its live score and MACD signal, or nothing when
// the token has no price.
export function priceEntryOf(token: RadarToken | undefined): LivePrice | undefined {
  const price = token?.current_price;
  if (!token || !isNumber(price)) return undefined;
  const max = token.max_change_pct;
  const score = token.comprehensive_score;
  const signal = token.macd_signal;
  return {
    current_price: price,
    max_change_pct: isNumber(max) ? max : null,
    comprehensive_score: isNumber(score) ? score : null,
    macd_signal: typeof signal === "string" ? signal : null,
  };
}

export function samePrice(a: LivePrice | undefined, b: LivePrice | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return (
    a.current_price === b.current_price &&
    a.max_change_pct === b.max_change_pct &&
    a.comprehensive_score === b.comprehensive_score &&
    a.macd_signal === b.macd_signal
  );
}

type RadarSource = Pick<RadarStore, "subscribe" | "getState">;
type Slot = { entry: LivePrice | undefined; watchers: Set<() => void> };

// The live prices of the tokens the Trading view's rows show, per mint. The
// radar publishes a new token list at most once a frame whenever any token
// moves; here that list is read once per publication, and only the rows of a
// token whose price, score or signal really moved are told. A row of a quiet
// token is not re-drawn, and neither is the view around the rows.
export class LivePrices {
  private readonly slots = new Map<string, Slot>();
  // The value last handed out per mint, so that equal values stay the same object.
  private readonly held = new Map<string, LivePrice | undefined>();
  private indexed: readonly RadarToken[] | null = null;
  private index = new Map<string, RadarToken>();
  private seen: readonly RadarToken[] | null = null;
  private stopStore: (() => void) | null = null;

  constructor(private readonly store: RadarSource) {}

  /** The mint's live price, the same object as long as its values stay. */
  price(mint: string): LivePrice | undefined {
    const slot = this.slots.get(mint);
    return slot ? slot.entry : this.current(mint);
  }

  /** Calls `watcher` whenever the mint's live price changes; answers the stop. */
  watch(mint: string, watcher: () => void): () => void {
    let slot = this.slots.get(mint);
    if (!slot) {
      slot = { entry: this.current(mint), watchers: new Set() };
      this.slots.set(mint, slot);
    }
    slot.watchers.add(watcher);
    if (!this.stopStore) {
      this.seen = this.store.getState().tokens;
      this.stopStore = this.store.subscribe(this.onStore);
    }
    const watched = slot;
    return () => {
      watched.watchers.delete(watcher);
      if (watched.watchers.size > 0 || this.slots.get(mint) !== watched) return;
      this.slots.delete(mint);
      this.held.delete(mint);
      if (this.slots.size === 0) {
        this.stopStore?.();
        this.stopStore = null;
        this.seen = null;
        this.indexed = null;
        this.index = new Map();
      }
    };
  }

  private current(mint: string): LivePrice | undefined {
    const tokens = this.store.getState().tokens;
    if (tokens !== this.indexed) {
      this.indexed = tokens;
      this.index = new Map(tokens.map((token) => [token.mint, token]));
    }
    const fresh = priceEntryOf(this.index.get(mint));
    const held = this.held.get(mint);
    if (samePrice(held, fresh)) return held;
    this.held.set(mint, fresh);
    return fresh;
  }

  private readonly onStore = () => {
    const tokens = this.store.getState().tokens;
    if (tokens === this.seen) return;
    this.seen = tokens;
    const moved: Slot[] = [];
    for (const [mint, slot] of this.slots) {
      const entry = this.current(mint);
      if (entry !== slot.entry) {
        slot.entry = entry;
        moved.push(slot);
      }
    }
    for (const slot of moved) for (const watcher of [...slot.watchers]) watcher();
  };
}

const perStore = new WeakMap<RadarSource, LivePrices>();

export function livePricesOf(store: RadarSource): LivePrices {
  let prices = perStore.get(store);
  if (!prices) perStore.set(store, (prices = new LivePrices(store)));
  return prices;
}

/** The radar's live price, score and MACD signal of `mint`, re-rendering only when they move. */
export function useLivePrice(mint: string | undefined): LivePrice | undefined {
  const prices = livePricesOf(useRadarStore());
  const subscribe = useCallback((watcher: () => void) => (mint ? prices.watch(mint, watcher) : () => {}), [prices, mint]);
  const snapshot = () => (mint ? prices.price(mint) : undefined);
  return useSyncExternalStore(subscribe, snapshot);
}
