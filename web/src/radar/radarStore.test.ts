// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CHECK_INTERVAL_MS, FIRST_CHECK_MS, RADAR_EVENTS, SAFETY_TIMEOUT_MS } from "./radarStore";
import { fakeBridge, storeWithFrames, token, type FakeBridge } from "./testBridge";

const T0 = 1_700_000_000_000;

function mints(store: { getState: () => { tokens: readonly { mint: string }[] } }) {
  return store.getState().tokens.map((t) => t.mint);
}

// Lets pending promise callbacks (the bridge's answers) run.
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe("radar store events", () => {
  let bridge: FakeBridge;
  let harness: ReturnType<typeof storeWithFrames>;

  beforeEach(async () => {
    vi.useFakeTimers({ now: T0 });
    bridge = fakeBridge({ initialize_anti_spam_cache: () => null, start_radar_live_updates: () => "ok" });
    harness = storeWithFrames(bridge);
    harness.store.observe();
    await settle();
  });
  afterEach(() => vi.useRealTimers());

  const emit = (event: string, payload?: unknown) => bridge.emit(event, payload);

  it("registers every radar event before initialising", () => {
    for (const event of RADAR_EVENTS) expect(bridge.listenerCount(event)).toBe(1);
    expect(bridge.callsOf("initialize_anti_spam_cache")).toHaveLength(1);
  });

  it.each([
    ["inserts a new mint at its score's place", ["a", "b", "c"], token("n", 60), ["a", "n", "b", "c"]],
    ["moves a known mint to its new place", ["a", "b", "c"], token("c", 99), ["c", "a", "b"]],
    ["places a token without score last", ["a", "b", "c"], token("n"), ["a", "b", "c", "n"]],
    ["keeps the previous order among equal scores", ["a", "b", "c"], token("b", 70), ["a", "b", "c"]],
  ])("individual update %s", (_name, _start, update, expected) => {
    emit("cache-radar-sync", { tokens: [token("a", 70), token("b", 50), token("c", 10)] });
    harness.runFrame();
    emit("individual-token-update", update);
    harness.runFrame();
    expect(mints(harness.store)).toEqual(expected);
  });

  it("reads an individual update under 'token' and stamps it", () => {
    vi.setSystemTime(T0 + 5);
    emit("individual-token-update", { token: token("x", 40, { symbol: "X" }) });
    harness.runFrame();
    const [first] = harness.store.getState().tokens;
    expect(first).toMatchObject({ mint: "x", symbol: "X", _lastUpdate: T0 + 5 });
    expect(harness.store.getState().lastUpdate).toBe(T0 + 5);
  });

  it("merges list updates by mint, taking a bare list as well", () => {
    emit("cache-radar-sync", { tokens: [token("a", 30), token("b", 20)] });
    harness.runFrame();
    emit("cache-tokens-updated", { tokens: [token("b", 90, { symbol: "B2" }), token("c", 10)] });
    emit("cache-tokens-updated", [token("d", 50)]);
    harness.runFrame();
    expect(mints(harness.store)).toEqual(["b", "d", "a", "c"]);
    expect(harness.store.getState().tokens[0].symbol).toBe("B2");
    // Batch records keep the keys they came with.
    expect(harness.store.getState().tokens[0]._lastUpdate).toBeUndefined();
  });

  it.each([
    ["an empty sync", "cache-radar-sync", { tokens: [] }],
    ["a sync without tokens", "cache-radar-sync", {}],
    ["an empty list update", "cache-tokens-updated", { tokens: [] }],
    ["a removal without mints", "cache-tokens-removed", { reason: "periodic_cleanup" }],
  ])("%s changes nothing", (_name, event, payload) => {
    emit("cache-radar-sync", { tokens: [token("a", 30)] });
    harness.runFrame();
    const before = harness.store.getState();
    emit(event, payload);
    harness.runFrame();
    expect(harness.store.getState()).toBe(before);
  });

  it("a removed mint stays removed when a later update does not carry it", () => {
    emit("cache-radar-sync", { tokens: [token("a", 30), token("b", 20), token("c", 10)] });
    emit("cache-token-removed", { mint: "b", reason: "force_sync_orphaned" });
    emit("cache-tokens-updated", { tokens: [token("a", 31), token("c", 11)] });
    harness.runFrame();
    expect(mints(harness.store)).toEqual(["a", "c"]);
    emit("cache-tokens-updated", { tokens: [token("b", 50)] });
    harness.runFrame();
    expect(mints(harness.store)).toEqual(["b", "a", "c"]);
  });

  it.each([
    ["removed_tokens", { removed_tokens: ["a", "c"], mints: ["b"] }, ["b", "d"]],
    ["mints", { mints: ["b", "d"], reason: "periodic_cleanup" }, ["a", "c"]],
  ])("a list removal reads %s", (_key, payload, expected) => {
    emit("cache-radar-sync", { tokens: [token("a", 40), token("b", 30), token("c", 20), token("d", 10)] });
    harness.runFrame();
    emit("cache-tokens-removed", payload);
    harness.runFrame();
    expect(mints(harness.store)).toEqual(expected);
  });

  it("a global clear without a list moves only the time stamp", () => {
    emit("cache-radar-sync", { tokens: [token("a", 40)] });
    harness.runFrame();
    vi.setSystemTime(T0 + 1000);
    emit("cache-tokens-removed", { action: "global_cache_cleared" });
    harness.runFrame();
    expect(mints(harness.store)).toEqual(["a"]);
    expect(harness.store.getState().lastUpdate).toBe(T0 + 1000);
  });

  it("a sync replaces the whole list, sorted", () => {
    emit("cache-radar-sync", { tokens: [token("a", 40), token("b", 30)] });
    harness.runFrame();
    emit("cache-radar-sync", { tokens: [token("y", 1), token("z", 80)] });
    harness.runFrame();
    expect(mints(harness.store)).toEqual(["z", "y"]);
  });

  it("events of one frame are applied in arrival order and published once", () => {
    const published = vi.fn();
    harness.store.subscribe(published);
    emit("individual-token-update", token("a", 10));
    emit("individual-token-update", token("b", 20));
    emit("individual-token-update", token("a", 30));
    emit("cache-token-removed", { mint: "b" });
    expect(harness.store.getState().tokens).toHaveLength(0);
    harness.runFrame();
    expect(published).toHaveBeenCalledTimes(1);
    expect(harness.store.getState().tokens).toEqual([expect.objectContaining({ mint: "a", comprehensive_score: 30 })]);
  });

  it("ignores records without a mint", () => {
    emit("individual-token-update", { symbol: "NOMINT" });
    emit("cache-tokens-updated", { tokens: [{ symbol: "X" }, token("a", 5)] });
    harness.runFrame();
    expect(mints(harness.store)).toEqual(["a"]);
  });

  it("cache-cleared empties the list and ends loading", () => {
    emit("cache-radar-sync", { tokens: [token("a", 40)] });
    emit("cache-cleared", { tokens: [], count: 0 });
    harness.runFrame();
    expect(harness.store.getState()).toMatchObject({ tokens: [], initialized: true, loading: false });
  });

  it("database counters follow the statistics event, absent counting as 0", () => {
    emit("database-stats-update", { tokens: 12, transactions: 3400, source: "live_update_sync" });
    harness.runFrame();
    expect(harness.store.getState()).toMatchObject({ dbTokens: 12, dbTransactions: 3400 });
    emit("database-stats-update", { transactions: 7 });
    harness.runFrame();
    expect(harness.store.getState()).toMatchObject({ dbTokens: 0, dbTransactions: 7 });
  });

  it("a global reset zeroes everything and waits for the next cache load", () => {
    emit("database-stats-update", { tokens: 12, transactions: 34 });
    emit("cache-init-complete", { successfully_loaded: 12, top_score: 80 });
    emit("cache-radar-sync", { tokens: [token("a", 40)] });
    harness.runFrame();
    expect(harness.store.getState().statsLoading).toBe(false);

    emit("global-cache-reset", {});
    harness.runFrame();
    expect(harness.store.getState()).toMatchObject({
      tokens: [],
      dbTokens: 0,
      dbTransactions: 0,
      statsLoading: true,
      initialized: true,
      loading: false,
    });
    emit("cache-init-complete", {});
    harness.runFrame();
    expect(harness.store.getState().statsLoading).toBe(false);
  });

  it("a forced refresh after cleanup asks the agent to refresh", async () => {
    bridge.answer("refresh_radar_cache", () => "Cache refreshed successfully");
    emit("cache-force-refresh-after-cleanup", { cache_count: 1 });
    await settle();
    expect(bridge.callsOf("refresh_radar_cache")).toHaveLength(1);
  });
});

describe("radar store initialisation", () => {
  beforeEach(() => vi.useFakeTimers({ now: T0 }));
  afterEach(() => vi.useRealTimers());

  it("calls the two start commands in order and ends loading", async () => {
    const bridge = fakeBridge({ initialize_anti_spam_cache: () => null, start_radar_live_updates: () => "ok" });
    const { store } = storeWithFrames(bridge);
    expect(store.getState().loading).toBe(true);
    store.observe();
    await settle();
    expect(bridge.calls.map((call) => call.command)).toEqual([
      "initialize_anti_spam_cache",
      "start_radar_live_updates",
    ]);
    expect(store.getState()).toMatchObject({ initialized: true, initializing: false, loading: false, error: null });
  });

  it("a failing start shows its text and still counts as initialised", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = fakeBridge({
      initialize_anti_spam_cache: () => null,
      start_radar_live_updates: () => {
        throw "Database pool not available";
      },
    });
    const { store } = storeWithFrames(bridge);
    store.observe();
    await settle();
    expect(store.getState()).toMatchObject({ initialized: true, loading: false, error: "Database pool not available" });
    expect(error).toHaveBeenCalledWith("❌ [RADAR-V2-CLEAN] Initialization failed:", "Database pool not available");
    error.mockRestore();
  });

  it("tokens that arrive while the listeners are being registered still get the start", async () => {
    // A busy market delivers updates as soon as the first listener is
    // acknowledged, before the store has decided whether to initialise.
    const bridge = fakeBridge({ initialize_anti_spam_cache: () => null, start_radar_live_updates: () => "ok" });
    const harness = storeWithFrames(bridge);
    harness.store.observe();
    bridge.emit("individual-token-update", token("early", 40));
    harness.runFrame();
    await settle();
    expect(bridge.callsOf("start_radar_live_updates")).toHaveLength(1);
    expect(harness.store.getState()).toMatchObject({ initialized: true, loading: false });
    expect(mints(harness.store)).toEqual(["early"]);
  });

  it("a start that never answers counts as done after the safety time", async () => {
    const bridge = fakeBridge({ initialize_anti_spam_cache: () => new Promise(() => {}), refresh_radar_cache: () => "ok" });
    const { store } = storeWithFrames(bridge);
    store.observe();
    await settle();
    vi.advanceTimersByTime(SAFETY_TIMEOUT_MS - 1);
    expect(store.getState().initialized).toBe(false);
    vi.advanceTimersByTime(1);
    expect(store.getState()).toMatchObject({ initialized: true, initializing: false, loading: false });
  });

  it("failed listener registration ends loading with the error and skips the start", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = fakeBridge();
    bridge.refuseListen("cache-radar-sync");
    const { store } = storeWithFrames(bridge);
    store.observe();
    await settle();
    expect(store.getState()).toMatchObject({ loading: false, error: "Listening to cache-radar-sync was refused" });
    expect(bridge.callsOf("initialize_anti_spam_cache")).toHaveLength(0);
    expect(error).toHaveBeenCalledWith(
      "❌ [RADAR-V2-CLEAN] Failed to setup listeners:",
      "Listening to cache-radar-sync was refused",
    );
    error.mockRestore();
  });

  it("a second observer neither registers again nor restarts; the last one leaving unlistens", async () => {
    const bridge = fakeBridge({ initialize_anti_spam_cache: () => null, start_radar_live_updates: () => "ok" });
    const { store } = storeWithFrames(bridge);
    const releaseA = store.observe();
    const releaseB = store.observe();
    await settle();
    expect(bridge.listenerCount("individual-token-update")).toBe(1);
    expect(bridge.callsOf("start_radar_live_updates")).toHaveLength(1);
    releaseA();
    expect(bridge.listenerCount("individual-token-update")).toBe(1);
    releaseB();
    expect(bridge.listenerCount("individual-token-update")).toBe(0);
  });

  it("an observer that leaves before its listeners are registered leaves none behind", async () => {
    const bridge = fakeBridge({ initialize_anti_spam_cache: () => null, start_radar_live_updates: () => "ok" });
    const { store } = storeWithFrames(bridge);
    store.observe()();
    store.observe();
    await settle();
    expect(bridge.listenerCount("cache-radar-sync")).toBe(1);
    expect(bridge.callsOf("start_radar_live_updates")).toHaveLength(1);
  });

  it("a store that already holds tokens is not initialised again", async () => {
    const bridge = fakeBridge({ initialize_anti_spam_cache: () => null, start_radar_live_updates: () => "ok" });
    const h = storeWithFrames(bridge);
    const release = h.store.observe();
    await settle();
    bridge.emit("cache-radar-sync", { tokens: [token("a", 40)] });
    h.runFrame();
    release();
    h.store.observe();
    await settle();
    expect(bridge.callsOf("start_radar_live_updates")).toHaveLength(1);
  });

  it("cache statistics are asked once; answer or failure ends their wait", async () => {
    for (const answer of [() => ({ entry_count: 3 }), () => Promise.reject("no cache")]) {
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const bridge = fakeBridge({ get_cache_stats: answer });
      const { store } = storeWithFrames(bridge);
      store.requestCacheStats();
      store.requestCacheStats();
      await settle();
      expect(bridge.callsOf("get_cache_stats")).toHaveLength(1);
      expect(store.getState().statsLoading).toBe(false);
      error.mockRestore();
    }
  });
});

describe("radar store refresh check", () => {
  beforeEach(() => vi.useFakeTimers({ now: T0 }));
  afterEach(() => vi.useRealTimers());

  const complete = (mint: string, score: number) =>
    token(mint, score, { buy_count_1m: 1, sell_count_1m: 0, total_buy_count: 5, total_sell_count: 2 });

  async function observedWith(tokens: unknown[]) {
    const bridge = fakeBridge({
      initialize_anti_spam_cache: () => null,
      start_radar_live_updates: () => "ok",
      refresh_radar_cache: () => "Cache refreshed successfully",
    });
    const h = storeWithFrames(bridge);
    h.store.observe();
    await settle();
    if (tokens.length > 0) bridge.emit("cache-radar-sync", { tokens });
    h.runFrame();
    return { bridge, ...h };
  }

  it.each([
    ["complete fresh tokens", [complete("a", 60)], false],
    ["a token scored 0", [complete("a", 60), complete("b", 0)], true],
    ["a token without score", [complete("a", 60), token("b", undefined, { buy_count_1m: 1, total_buy_count: 1 })], true],
    ["a token without one-minute counts", [token("a", 60, { total_buy_count: 3 })], true],
    ["a token without total counts", [token("a", 60, { sell_count_1m: 3 })], true],
    ["an initialised empty store", [], true],
  ])("%s: refresh %s", async (_name, tokens, expected) => {
    const { store } = await observedWith(tokens);
    expect(store.needsRefresh()).toBe(expected);
  });

  it("a list older than five minutes is refreshed at the periodic check", async () => {
    const { bridge } = await observedWith([complete("a", 60)]);
    vi.advanceTimersByTime(FIRST_CHECK_MS);
    await settle();
    expect(bridge.callsOf("refresh_radar_cache")).toHaveLength(0);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS);
    await settle();
    expect(bridge.callsOf("refresh_radar_cache")).toHaveLength(1);
  });

  it("a failed refresh sets the error; the next successful one clears it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge, store } = await observedWith([complete("a", 60)]);
    bridge.fail("refresh_radar_cache", "Cache initialization failed: boom");
    await store.refresh();
    expect(store.getState().error).toBe("Cache initialization failed: boom");
    expect(error).toHaveBeenCalledWith("❌ [RADAR-V2-CLEAN] Refresh failed:", "Cache initialization failed: boom");
    bridge.answer("refresh_radar_cache", () => "ok");
    await store.refresh();
    expect(store.getState().error).toBeNull();
    error.mockRestore();
  });
});
