// The page's one radar token store: every live token the agent's token cache
// holds, ordered by score, plus the database counters the sidebar shows.
//
// Native events are queued as they arrive and applied together once per
// animation frame, in arrival order, so a burst of trades costs one sort and
// one redraw per frame instead of one per event. Observers (the views) start
// the store's listeners, its initialisation and its periodic refresh check;
// when the last one leaves, the listeners go away.

import { frameOrTimeout } from "../components/frameOrTimeout";
import type { invoke, invokeMissing, Listen, UnlistenFn } from "../ipc";
import type { LiveTokenData } from "../generated/native";

// The agent's live record under the names the token events give three of its
// keys (the page has always read them so).
type RenamedKeys = { holder_count: "holders"; top_10_holders_ratio: "top10"; dev_percentage: "dev_pct" };
type LiveTokenKeys = Omit<LiveTokenData, keyof RenamedKeys> & {
  [K in keyof RenamedKeys as RenamedKeys[K]]: LiveTokenData[K];
};

// A token as the agent sends it (its live record, generated/native.ts); every
// key but the mint may be absent.
export type RadarToken = Partial<LiveTokenKeys> & {
  mint: string;
  // Keys of other senders of tokens than the live record.
  score_color?: string | null;
  age?: string | null;
  created_timestamp?: number | null;
  tx_per_min?: number | null;
  // Set by the page when the token arrived on its own (milliseconds).
  _lastUpdate?: number;
  [key: string]: unknown;
};

export type RadarState = {
  tokens: readonly RadarToken[];
  lastUpdate: number | null;
  initialized: boolean;
  initializing: boolean;
  loading: boolean;
  error: string | null;
  // Database counters and whether the first cache statistics are still awaited.
  dbTokens: number;
  dbTransactions: number;
  statsLoading: boolean;
};

export type RadarBridge = {
  invoke: typeof invoke;
  invokeMissing: typeof invokeMissing;
  listen: Listen;
};

export type RadarStoreOptions = {
  bridge: RadarBridge;
  now?: () => number;
  // Runs the callback before the next frame is drawn; answers a cancel function.
  scheduleFrame?: (callback: () => void) => () => void;
};

export const SAFETY_TIMEOUT_MS = 10_000;
export const FIRST_CHECK_MS = 2_000;
export const CHECK_INTERVAL_MS = 600_000;
export const STALE_AFTER_MS = 300_000;
export const RADAR_EVENTS = [
  "individual-token-update",
  "cache-tokens-updated",
  "cache-token-removed",
  "cache-tokens-removed",
  "cache-radar-sync",
  "global-cache-reset",
  "cache-cleared",
  "cache-force-refresh-after-cleanup",
  "database-stats-update",
  "cache-init-complete",
] as const;

type Listener = () => void;

// Absent, null or non-finite scores count as 0.
export function tokenScore(token: RadarToken): number {
  const score = token.comprehensive_score;
  return typeof score === "number" && Number.isFinite(score) ? score : 0;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isToken(value: unknown): value is RadarToken {
  return isObject(value) && typeof value.mint === "string" && value.mint !== "";
}

function mintList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((m): m is string => typeof m === "string") : [];
}

function countOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// The working copy of the list while a frame's events are applied.
class Draft {
  tokens: RadarToken[];
  private index: Map<string, number> | null = null;
  // The list itself changed; the list was touched (its time stamp moves);
  // flags and counters to publish with it.
  changed = false;
  touched = false;
  patch: Partial<RadarState> = {};

  constructor(tokens: readonly RadarToken[]) {
    this.tokens = tokens.slice();
  }

  private indexOf(mint: string): number | undefined {
    if (!this.index) {
      this.index = new Map();
      this.tokens.forEach((token, i) => this.index!.set(token.mint, i));
    }
    return this.index.get(mint);
  }

  upsert(token: RadarToken): void {
    const at = this.indexOf(token.mint);
    if (at === undefined) {
      this.index!.set(token.mint, this.tokens.length);
      this.tokens.push(token);
    } else {
      this.tokens[at] = token;
    }
    this.changed = true;
  }

  remove(mints: Iterable<string>): void {
    const gone = new Set(mints);
    const kept = this.tokens.filter((token) => !gone.has(token.mint));
    if (kept.length !== this.tokens.length) {
      this.tokens = kept;
      this.index = null;
      this.changed = true;
    }
  }

  replace(tokens: RadarToken[]): void {
    this.tokens = tokens;
    this.index = null;
    this.changed = true;
  }
}

export class RadarStore {
  private state: RadarState = {
    tokens: [],
    lastUpdate: null,
    initialized: false,
    initializing: false,
    loading: true,
    error: null,
    dbTokens: 0,
    dbTransactions: 0,
    statsLoading: true,
  };
  private readonly subscribers = new Set<Listener>();
  // The views reach the agent through the same bridge as their store.
  readonly bridge: RadarBridge;
  private readonly now: () => number;
  private readonly scheduleFrame: (callback: () => void) => () => void;

  private queue: Array<(draft: Draft) => void> = [];
  private cancelFrame: (() => void) | null = null;

  private observers = 0;
  // Bumped whenever the listeners are dropped, so a registration that
  // resolves afterwards knows it is no longer wanted.
  private generation = 0;
  private unlisteners: UnlistenFn[] = [];
  private firstCheck: ReturnType<typeof setTimeout> | null = null;
  private checkInterval: ReturnType<typeof setInterval> | null = null;
  private statsRequested = false;

  constructor(options: RadarStoreOptions) {
    this.bridge = options.bridge;
    this.now = options.now ?? Date.now;
    this.scheduleFrame = options.scheduleFrame ?? ((callback) => frameOrTimeout(callback));
  }

  getState = (): RadarState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.subscribers.add(listener);
    return () => {
      this.subscribers.delete(listener);
    };
  };

  private set(patch: Partial<RadarState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.subscribers) listener();
  }

  // ---- observation ------------------------------------------------------

  // A view starts observing: listeners first, then the initialisation when the
  // store holds no tokens or was never initialised, and the periodic refresh
  // check. Answers the release.
  observe(): () => void {
    this.observers += 1;
    if (this.observers === 1) this.start();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.observers -= 1;
      if (this.observers === 0) this.stop();
    };
  }

  private start(): void {
    const generation = this.generation;
    void this.registerListeners(generation).then((ok) => {
      if (!ok || generation !== this.generation) return;
      // Tokens may already have come in while the listeners were being
      // acknowledged (a busy market): they do not make the store initialised.
      const { tokens, initialized, initializing } = this.state;
      if ((tokens.length === 0 || !initialized) && !initializing) void this.initialize();
    });
    this.firstCheck = setTimeout(() => {
      this.firstCheck = null;
      this.autoRefreshCheck();
      this.checkInterval = setInterval(() => this.autoRefreshCheck(), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_MS);
  }

  private stop(): void {
    this.generation += 1;
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    if (this.firstCheck !== null) clearTimeout(this.firstCheck);
    if (this.checkInterval !== null) clearInterval(this.checkInterval);
    this.firstCheck = null;
    this.checkInterval = null;
  }

  private async registerListeners(generation: number): Promise<boolean> {
    const handlers: Record<(typeof RADAR_EVENTS)[number], (payload: unknown) => void> = {
      "individual-token-update": (p) => this.onTokenUpdate(p),
      "cache-tokens-updated": (p) => this.onTokensUpdated(p),
      "cache-token-removed": (p) => this.onTokenRemoved(p),
      "cache-tokens-removed": (p) => this.onTokensRemoved(p),
      "cache-radar-sync": (p) => this.onRadarSync(p),
      "global-cache-reset": () => this.onGlobalReset(),
      "cache-cleared": () => this.onCacheCleared(),
      "cache-force-refresh-after-cleanup": () => void this.refresh(),
      "database-stats-update": (p) => this.onDatabaseStats(p),
      "cache-init-complete": () => this.enqueue((draft) => (draft.patch.statsLoading = false)),
    };
    const registered = await Promise.allSettled(
      RADAR_EVENTS.map((name) => this.bridge.listen(name, (event) => handlers[name](event.payload))),
    );
    const unlisteners = registered.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    if (generation !== this.generation) {
      for (const unlisten of unlisteners) unlisten();
      return false;
    }
    this.unlisteners.push(...unlisteners);
    const failure = registered.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failure) {
      console.error("❌ [RADAR-V2-CLEAN] Failed to setup listeners:", failure.reason);
      this.set({ error: errorText(failure.reason), loading: false });
      return false;
    }
    return true;
  }

  // ---- initialisation, refresh, statistics --------------------------------

  async initialize(): Promise<void> {
    if (this.state.initializing) return;
    this.set({ initializing: true, error: null });
    let settled = false;
    const safety = setTimeout(() => {
      settled = true;
      this.set({ initialized: true, initializing: false, loading: false });
    }, SAFETY_TIMEOUT_MS);
    try {
      await this.bridge.invoke("initialize_anti_spam_cache");
      await this.bridge.invoke("start_radar_live_updates");
      clearTimeout(safety);
      if (!settled) this.set({ initialized: true, initializing: false, loading: false });
    } catch (error) {
      clearTimeout(safety);
      console.error("❌ [RADAR-V2-CLEAN] Initialization failed:", error);
      this.set({ error: errorText(error), initialized: true, initializing: false, loading: false });
    }
  }

  async refresh(): Promise<void> {
    this.set({ error: null });
    try {
      await this.bridge.invoke("refresh_radar_cache");
    } catch (error) {
      console.error("❌ [RADAR-V2-CLEAN] Refresh failed:", error);
      this.set({ error: errorText(error) });
    }
  }

  // Asks for the cache statistics once per store; the answer or the failure
  // ends the statistics wait.
  requestCacheStats(): void {
    if (this.statsRequested) return;
    this.statsRequested = true;
    this.bridge.invoke("get_cache_stats").then(
      () => this.set({ statsLoading: false }),
      (error: unknown) => {
        console.error("Failed to get cache stats:", error);
        this.set({ statsLoading: false });
      },
    );
  }

  // Whether the list needs a refresh from the agent: incomplete records, a
  // stale list, or an initialised store without tokens.
  needsRefresh(): boolean {
    const { tokens, lastUpdate, initialized } = this.state;
    const incomplete = tokens.some(
      (t) =>
        tokenScore(t) === 0 ||
        (!t.buy_count_1m && !t.sell_count_1m) ||
        (!t.total_buy_count && !t.total_sell_count),
    );
    const stale = lastUpdate === null || this.now() - lastUpdate > STALE_AFTER_MS;
    return incomplete || stale || (initialized && tokens.length === 0);
  }

  private autoRefreshCheck(): void {
    if (this.needsRefresh()) void this.refresh();
  }

  // ---- events -------------------------------------------------------------

  private enqueue(apply: (draft: Draft) => void): void {
    this.queue.push(apply);
    if (this.cancelFrame === null) this.cancelFrame = this.scheduleFrame(() => this.flush());
  }

  // Applies every queued event in arrival order, then sorts and publishes once.
  flush(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    const queue = this.queue;
    this.queue = [];
    if (queue.length === 0) return;
    const draft = new Draft(this.state.tokens);
    for (const apply of queue) apply(draft);
    const patch = draft.patch;
    if (draft.changed || draft.touched) patch.lastUpdate = this.now();
    if (draft.changed) {
      // Array sort is stable: equal scores keep their previous order.
      patch.tokens = draft.tokens.sort((a, b) => tokenScore(b) - tokenScore(a));
    }
    if (Object.keys(patch).length > 0) this.set(patch);
  }

  private onTokenUpdate(payload: unknown): void {
    // The record comes either under "token" or as the payload itself.
    const record = isObject(payload) && isToken(payload.token) ? payload.token : payload;
    if (!isToken(record)) return;
    const token: RadarToken = { ...record, _lastUpdate: this.now() };
    this.enqueue((draft) => draft.upsert(token));
  }

  private onTokensUpdated(payload: unknown): void {
    const list = isObject(payload) ? payload.tokens : payload;
    if (!Array.isArray(list) || list.length === 0) return;
    const tokens = list.filter(isToken);
    this.enqueue((draft) => {
      for (const token of tokens) draft.upsert(token);
      draft.touched = true;
    });
  }

  private onTokenRemoved(payload: unknown): void {
    const mint = isObject(payload) ? payload.mint : undefined;
    if (typeof mint !== "string") return;
    this.enqueue((draft) => {
      draft.remove([mint]);
      draft.touched = true;
    });
  }

  private onTokensRemoved(payload: unknown): void {
    const p = isObject(payload) ? payload : {};
    const removed = mintList(p.removed_tokens);
    const mints = removed.length > 0 ? removed : mintList(p.mints);
    const clearedAll = p.action === "global_cache_cleared";
    if (mints.length === 0 && !clearedAll) return;
    this.enqueue((draft) => {
      draft.remove(mints);
      draft.touched = true;
    });
  }

  private onRadarSync(payload: unknown): void {
    const list = isObject(payload) ? payload.tokens : undefined;
    if (!Array.isArray(list) || list.length === 0) return;
    const tokens = list.filter(isToken);
    this.enqueue((draft) => draft.replace(tokens));
  }

  private onCacheCleared(): void {
    this.enqueue((draft) => {
      draft.replace([]);
      Object.assign(draft.patch, { initialized: true, loading: false });
    });
  }

  private onGlobalReset(): void {
    this.enqueue((draft) => {
      draft.replace([]);
      Object.assign(draft.patch, {
        initialized: true,
        loading: false,
        dbTokens: 0,
        dbTransactions: 0,
        statsLoading: true,
      });
    });
  }

  private onDatabaseStats(payload: unknown): void {
    const p = isObject(payload) ? payload : {};
    const dbTokens = countOf(p.tokens);
    const dbTransactions = countOf(p.transactions);
    this.enqueue((draft) => Object.assign(draft.patch, { dbTokens, dbTransactions }));
  }
}
