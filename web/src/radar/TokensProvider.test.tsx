import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TokensProvider, useRadarToken, useTokens, useVexarin, useWorkspaceStatus } from "./TokensProvider";
import { fakeBridge, storeWithFrames, token } from "./testBridge";

function Probe() {
  const { initialized, dbStats, tokenMap, radarTokens, getToken, stats } = useTokens();
  return (
    <p>
      {`init=${initialized} db=${dbStats.join("/")} map=${tokenMap.size} set=${[...radarTokens].join(",")} ` +
        `b=${getToken("b")?.symbol ?? "-"} total=${stats.total} qualified=${stats.qualified} avg=${stats.averageScore}`}
    </p>
  );
}

describe("TokensProvider", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hands the store's tokens, counters and initialisation flag to the views", async () => {
    const bridge = fakeBridge({
      initialize_anti_spam_cache: () => null,
      start_radar_live_updates: () => "ok",
      get_cache_stats: () => ({ entry_count: 0 }),
    });
    const { store, runFrame } = storeWithFrames(bridge);
    render(
      <TokensProvider store={store}>
        <Probe />
      </TokensProvider>,
    );
    expect(screen.getByText(/init=false/)).toBeTruthy();
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    expect(bridge.callsOf("get_cache_stats")).toHaveLength(1);
    act(() => {
      bridge.emit("cache-radar-sync", { tokens: [token("a", 80), token("b", 40, { symbol: "BEE" }), token("c")] });
      bridge.emit("database-stats-update", { tokens: 3, transactions: 1500 });
      runFrame();
    });
    expect(screen.getByText("init=true db=3/1500 map=3 set=a,b,c b=BEE total=3 qualified=1 avg=40")).toBeTruthy();

    // A native reset of the cache sends the page back to waiting for the load.
    act(() => {
      bridge.emit("global-cache-reset", {});
      runFrame();
    });
    expect(screen.getByText(/^init=false db=0\/0 map=0/)).toBeTruthy();
    act(() => {
      bridge.emit("cache-init-complete", { successfully_loaded: 0, top_score: 0 });
      runFrame();
    });
    expect(screen.getByText(/^init=true/)).toBeTruthy();
  });

  it("useTokens outside the provider fails with its message", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useTokens())).toThrow("useTokens must be used within a TokensProvider");
    error.mockRestore();
  });

  it("useVexarin under the provider reads the provider's store", async () => {
    const bridge = fakeBridge();
    const { store } = storeWithFrames(bridge);
    const { result } = renderHook(() => useVexarin(), {
      wrapper: ({ children }) => <TokensProvider store={store}>{children}</TokensProvider>,
    });
    expect(result.current.initialized).toBe(false);
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    expect(bridge.listenerCount("cache-radar-sync")).toBe(1);
    expect(result.current.error).toBe("Command initialize_anti_spam_cache not found");
  });

  it("one token's view and the frame re-render only for their own changes, not on every radar frame", async () => {
    const bridge = fakeBridge({
      initialize_anti_spam_cache: () => null,
      start_radar_live_updates: () => "ok",
      get_cache_stats: () => ({ entry_count: 0 }),
    });
    const { store, runFrame } = storeWithFrames(bridge);
    const renders = { b: 0, frame: 0 };
    function TokenB() {
      renders.b += 1;
      return <p>{`b=${useRadarToken("b")?.symbol ?? "-"}`}</p>;
    }
    function Frame() {
      renders.frame += 1;
      const { initialized, dbTokens } = useWorkspaceStatus();
      return <p>{`ready=${initialized} tokens=${dbTokens}`}</p>;
    }
    render(
      <TokensProvider store={store}>
        <TokenB />
        <Frame />
      </TokensProvider>,
    );
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    act(() => {
      bridge.emit("cache-radar-sync", { tokens: [token("a", 80), token("b", 40, { symbol: "BEE" })] });
      bridge.emit("database-stats-update", { tokens: 2, transactions: 10 });
      runFrame();
    });
    expect(screen.getByText("b=BEE")).toBeTruthy();
    expect(screen.getByText("ready=true tokens=2")).toBeTruthy();
    const before = { ...renders };

    // Frames that move only token "a": neither view draws again.
    for (let i = 0; i < 3; i++) {
      act(() => {
        bridge.emit("individual-token-update", token("a", 50 + i));
        runFrame();
      });
    }
    expect(renders).toEqual(before);

    // A change of "b" redraws its view only; new counters redraw the frame only.
    act(() => {
      bridge.emit("individual-token-update", token("b", 41, { symbol: "BEE2" }));
      runFrame();
    });
    expect(screen.getByText("b=BEE2")).toBeTruthy();
    expect(renders).toEqual({ b: before.b + 1, frame: before.frame });
    act(() => {
      bridge.emit("database-stats-update", { tokens: 3, transactions: 11 });
      runFrame();
    });
    expect(screen.getByText("ready=true tokens=3")).toBeTruthy();
    expect(renders).toEqual({ b: before.b + 1, frame: before.frame + 1 });
  });
});
