// React access to the page's radar token store.
//
//   useRadarTokens()  the token list with its load state and statistics
//   useVexarin()      the above plus the database counters and the page's
//                     initialisation flag (the frame waits on it)
//   TokensProvider    marks the views below it; useTokens() gives them
//                     useVexarin's value, a mint map and getToken
//   useWorkspaceStatus()  only the page's initialisation flag and the
//                     database counters, so the frame re-renders when they
//                     change and not on every radar frame
//   useRadarToken(mint)  one token's record, re-rendering only when that
//                     token's record changes

import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { invoke, invokeMissing, listen } from "../ipc";
import { RadarStore, tokenScore, type RadarState, type RadarToken } from "./radarStore";

export type { RadarToken } from "./radarStore";

let pageStore: RadarStore | null = null;

// The store of the page, created on first use with the real bridge.
export function defaultRadarStore(): RadarStore {
  if (!pageStore) pageStore = new RadarStore({ bridge: { invoke, invokeMissing, listen } });
  return pageStore;
}

const RadarStoreContext = createContext<RadarStore | null>(null);

// The store the calling view observes: its provider's, else the page's.
export function useRadarStore(): RadarStore {
  return useContext(RadarStoreContext) ?? defaultRadarStore();
}

export type RadarTokensValue = Pick<
  RadarState,
  "tokens" | "lastUpdate" | "initialized" | "initializing" | "loading" | "error"
> & {
  stats: { total: number; qualified: number; averageScore: number };
  refresh: () => Promise<void>;
};

export type VexarinValue = Omit<RadarTokensValue, "initialized"> & {
  dbTokens: number;
  dbTransactions: number;
  statsLoading: boolean;
  // The page's initialisation flag: the radar has stopped loading and the
  // cache statistics have come (the frame shows the initialisation screen
  // until then). The radar store's own flag is radarInitialized.
  initialized: boolean;
  radarInitialized: boolean;
  dbStats: [number, number];
  getToken: (mint: string) => RadarToken | undefined;
};

export type TokensValue = VexarinValue & {
  tokenMap: ReadonlyMap<string, RadarToken>;
  radarTokens: ReadonlySet<string>;
};

export function radarStatistics(tokens: readonly RadarToken[]): RadarTokensValue["stats"] {
  let sum = 0;
  let qualified = 0;
  for (const token of tokens) {
    const score = tokenScore(token);
    sum += score;
    if (score > 50) qualified += 1;
  }
  return { total: tokens.length, qualified, averageScore: tokens.length === 0 ? 0 : sum / tokens.length };
}

export function useRadarTokens(): RadarTokensValue {
  const store = useRadarStore();
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.observe(), [store]);
  const stats = useMemo(() => radarStatistics(state.tokens), [state.tokens]);
  return {
    tokens: state.tokens,
    lastUpdate: state.lastUpdate,
    initialized: state.initialized,
    initializing: state.initializing,
    loading: state.loading,
    error: state.error,
    stats,
    refresh: store.refresh.bind(store),
  };
}

function buildTokenMap(tokens: readonly RadarToken[]): Map<string, RadarToken> {
  return new Map(tokens.map((token) => [token.mint, token]));
}

function useVexarinWithMap(): [VexarinValue, ReadonlyMap<string, RadarToken>] {
  const store = useRadarStore();
  const radar = useRadarTokens();
  const { dbTokens, dbTransactions, statsLoading } = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.requestCacheStats(), [store]);
  const tokenMap = useMemo(() => buildTokenMap(radar.tokens), [radar.tokens]);
  const value: VexarinValue = {
    ...radar,
    dbTokens,
    dbTransactions,
    statsLoading,
    initialized: !radar.loading && !statsLoading,
    radarInitialized: radar.initialized,
    dbStats: [dbTokens, dbTransactions],
    getToken: (mint) => tokenMap.get(mint),
  };
  return [value, tokenMap];
}

export function useVexarin(): VexarinValue {
  return useVexarinWithMap()[0];
}

export type WorkspaceStatus = { initialized: boolean; dbTokens: number; dbTransactions: number };

export function useWorkspaceStatus(): WorkspaceStatus {
  const store = useRadarStore();
  const initialized = useSyncExternalStore(store.subscribe, () => {
    const state = store.getState();
    return !state.loading && !state.statsLoading;
  });
  const dbTokens = useSyncExternalStore(store.subscribe, () => store.getState().dbTokens);
  const dbTransactions = useSyncExternalStore(store.subscribe, () => store.getState().dbTransactions);
  useEffect(() => store.observe(), [store]);
  useEffect(() => store.requestCacheStats(), [store]);
  return { initialized, dbTokens, dbTransactions };
}

// One mint map per published token list, shared by every useRadarToken.
const tokenMaps = new WeakMap<readonly RadarToken[], Map<string, RadarToken>>();

function tokenMapOf(tokens: readonly RadarToken[]): Map<string, RadarToken> {
  let map = tokenMaps.get(tokens);
  if (!map) {
    map = buildTokenMap(tokens);
    tokenMaps.set(tokens, map);
  }
  return map;
}

export function useRadarToken(mint: string | null | undefined): RadarToken | undefined {
  const store = useRadarStore();
  return useSyncExternalStore(store.subscribe, () => (mint ? tokenMapOf(store.getState().tokens).get(mint) : undefined));
}

// The provider keeps the store observed and its counters asked for while it
// is mounted, and marks the subtree: each useTokens() subscribes to the store
// itself, so a radar frame re-renders the views that read the list and not
// every component below the provider.
const TokensContext = createContext<boolean>(false);

function ProvidedTokens({ children }: { children: ReactNode }) {
  const store = useRadarStore();
  useEffect(() => store.observe(), [store]);
  useEffect(() => store.requestCacheStats(), [store]);
  return <TokensContext.Provider value={true}>{children}</TokensContext.Provider>;
}

// `store` lets tests hand in a store with a fake bridge; the page uses its own.
export function TokensProvider({ children, store }: { children: ReactNode; store?: RadarStore }) {
  const chosen = useMemo(() => store ?? defaultRadarStore(), [store]);
  return (
    <RadarStoreContext.Provider value={chosen}>
      <ProvidedTokens>{children}</ProvidedTokens>
    </RadarStoreContext.Provider>
  );
}

export function useTokens(): TokensValue {
  const provided = useContext(TokensContext);
  if (!provided) throw new Error("useTokens must be used within a TokensProvider");
  const [vexarin, tokenMap] = useVexarinWithMap();
  const radarTokens = useMemo(() => new Set(tokenMap.keys()), [tokenMap]);
  return { ...vexarin, tokenMap, radarTokens };
}
