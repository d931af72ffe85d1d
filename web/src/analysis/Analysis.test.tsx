import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { Analysis, analysisDescription } from "./Analysis";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const seen = vi.hoisted(() => ({
  radar: new Map<string, Record<string, unknown>>(),
  list: [] as Record<string, unknown>[],
  chart: [] as Record<string, unknown>[],
  card: [] as Record<string, unknown>[],
}));

vi.mock("../radar/TokensProvider", async () => {
  const { bridge: fake } = await import("../testing/fakeBridge");
  return {
    useRadarToken: (mint: string) => seen.radar.get(mint),
    useRadarTokens: () => ({ tokens: seen.list }),
    useRadarStore: () => ({ bridge: fake }),
  };
});
vi.mock("../radar/RadarLoading", () => ({ RadarLoading: () => <div data-testid="radar-loading" /> }));
vi.mock("./LiveKLineChart", () => ({
  LiveKLineChart: (props: Record<string, unknown>) => {
    seen.chart.push(props);
    return <div data-testid="chart" data-mode={String(props.chartMode)} data-timeframe={String(props.timeframe)} />;
  },
}));
vi.mock("./panels", () => ({
  LiveTokenCardWithAI: (props: Record<string, unknown>) => {
    seen.card.push(props);
    return <div data-testid="card" data-mint={String(props.mint)} />;
  },
  MacdIndicatorCard: (props: Record<string, unknown>) => <div data-testid="macd" data-symbol={String(props.tokenSymbol)} />,
  LiveTransactions: (props: Record<string, unknown>) => <div data-testid="transactions" data-mint={String(props.selectedMint)} />,
}));

const MINT = "So1anaMint111";

function configure(global: Record<string, unknown>) {
  bridge.answer("get_trading_configuration", { global_config: global, active_strategy: "rsi", strategy_configs: {} });
  bridge.answer("list_available_strategies", []);
}

async function show(mint = MINT, onBack = vi.fn(), tradeTokenData: Record<string, string> | null = null) {
  const view = render(<Analysis selectedMint={mint} onBack={onBack} tradeTokenData={tradeTokenData} />);
  await act(async () => {});
  return { ...view, onBack };
}

const lastChart = () => seen.chart[seen.chart.length - 1];

beforeEach(() => {
  bridge.reset();
  seen.radar.clear();
  seen.list = [];
  seen.chart = [];
  seen.card = [];
  configure({ timeframe_mode: "timeframe", timeframe_seconds: 15 });
});

describe("description line", () => {
  it.each([
    [{ symbol: "BONK", comprehensive_score: 0 }, "\u2068BONK\u2069 - Score: 0"],
    [{ symbol: "BONK" }, "\u2068BONK\u2069 - Score: N/A"],
    [{ symbol: "BONK", comprehensive_score: 47.26 }, "\u2068BONK\u2069 - Score: 47.3"],
    [{ comprehensive_score: 50 }, `\u2068${MINT}\u2069 - Score: 50.0`],
    [undefined, "Real-time analysis and insights for selected token"],
  ])("%j reads %s", (record, text) => {
    expect(analysisDescription(record, MINT)).toBe(text);
  });
});

describe("Live Charts view", () => {
  it("shows a radar token's page with its panels, and Back to Dashboard leads back", async () => {
    seen.radar.set(MINT, { mint: MINT, symbol: "BONK", comprehensive_score: 47.26 });
    const { onBack } = await show();
    expect(screen.getByRole("heading", { level: 2, name: "Token Analysis" })).toBeTruthy();
    expect(screen.getByText("\u2068BONK\u2069 - Score: 47.3")).toBeTruthy();
    expect(screen.queryByText("⚠️ Disconnected")).toBeNull();
    expect(screen.getByTestId("macd").dataset.symbol).toBe("BONK");
    expect(seen.card.at(-1)?.initialData).toEqual({ mint: MINT, symbol: "BONK", comprehensive_score: 47.26 });
    fireEvent.click(screen.getByRole("button", { name: "Back to Dashboard" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("opens a token the radar no longer holds as disconnected, with its panels", async () => {
    await show();
    expect(screen.getByText("⚠️ Disconnected").classList).toContain("connection-status");
    expect(screen.getByText("Real-time analysis and insights for selected token")).toBeTruthy();
    expect(screen.getByTestId("transactions").dataset.mint).toBe(MINT);
    expect(screen.getByTestId("card").dataset.mint).toBe(MINT);
    expect(screen.getByTestId("macd").dataset.symbol).toBe("TOKEN");
  });

  it("without a token says so, and says the radar holds none yet", async () => {
    await show("");
    expect(screen.getByText("No token selected. Please select a token from the dashboard.").classList).toContain("no-token-selected");
    expect(screen.getByText(/The radar holds no token yet/)).toBeTruthy();
    expect(screen.queryByTestId("chart")).toBeNull();
  });

  it("without a token offers the radar's top tokens, best first, and a pick opens its chart", async () => {
    // The radar's list is ordered by score; the page offers its first eight.
    seen.list = Array.from({ length: 10 }, (_, i) => ({
      mint: `Mint${i}`,
      symbol: i === 1 ? "" : `T${i}`,
      name: `Token ${i}`,
      image: i === 0 ? "https://img/0.png" : null,
      comprehensive_score: 90 - i * 5,
    }));
    await show("");
    const picks = screen.getAllByRole("button").filter((b) => b.classList.contains("top-token"));
    expect(picks.map((b) => [b.dataset.mint, b.textContent])).toEqual([
      ["Mint0", "T0Token 090.0"],
      ["Mint1", "Mint1Token 185.0"],
      ...[2, 3, 4, 5, 6, 7].map((i) => [`Mint${i}`, `T${i}Token ${i}${(90 - i * 5).toFixed(1)}`]),
    ]);
    const requests: unknown[] = [];
    const onRequest = (event: Event) => requests.push((event as CustomEvent).detail);
    window.addEventListener("vexarin:navigation:request", onRequest);
    fireEvent.click(picks[0]);
    fireEvent.click(picks[1]);
    window.removeEventListener("vexarin:navigation:request", onRequest);
    expect(requests).toEqual([
      { view: "analysis", mint: "Mint0", tokenData: { mint: "Mint0", symbol: "T0", name: "Token 0", image: "https://img/0.png" } },
      { view: "analysis", mint: "Mint1", tokenData: { mint: "Mint1", symbol: undefined, name: "Token 1", image: undefined } },
    ]);
  });

  it.each([
    [{ timeframe_mode: "timeframe", timeframe_seconds: 15 }, "ohlcv", "15s"],
    [{ timeframe_mode: "live", timeframe_seconds: 15 }, "live", "1s"],
  ])("with %j the chart starts in %s with %s, and a later settings change does not move it", async (global, mode, timeframe) => {
    configure(global);
    await show();
    expect([screen.getByTestId("chart").dataset.mode, screen.getByTestId("chart").dataset.timeframe]).toEqual([mode, timeframe]);
    configure({ timeframe_mode: global.timeframe_mode === "live" ? "timeframe" : "live", timeframe_seconds: 60 });
    await act(async () => bridge.emit("config-updated", {}));
    expect([screen.getByTestId("chart").dataset.mode, screen.getByTestId("chart").dataset.timeframe]).toEqual([mode, timeframe]);
  });

  it("keeps a mode and timeframe chosen on the chart before the settings arrived", async () => {
    const pending = deferred();
    bridge.answer("get_trading_configuration", () => pending.promise);
    await show();
    await act(async () => (lastChart().onChartModeChange as (m: string) => void)("live"));
    await act(async () => (lastChart().onTimeframeChange as (t: string) => void)("5m"));
    await act(async () =>
      pending.resolve({ global_config: { timeframe_mode: "timeframe", timeframe_seconds: 15 }, active_strategy: "rsi", strategy_configs: {} }),
    );
    expect([lastChart().chartMode, lastChart().timeframe]).toEqual(["live", "5m"]);
  });

  it("takes the chart panel's mode and timeframe, and the token card's record as the shared one", async () => {
    await show(MINT, vi.fn(), { symbol: "TRD", name: "Traded" });
    expect(lastChart().sharedTokenData).toEqual({ symbol: "TRD", name: "Traded" });
    await act(async () => (lastChart().onChartModeChange as (m: string) => void)("live"));
    await act(async () => (lastChart().onTimeframeChange as (t: string) => void)("5m"));
    expect([lastChart().chartMode, lastChart().timeframe]).toEqual(["live", "5m"]);
    await act(async () => (seen.card.at(-1)?.onTokenDataUpdate as (r: object) => void)({ mint: MINT, symbol: "NEW" }));
    expect(lastChart().sharedTokenData).toEqual({ mint: MINT, symbol: "NEW" });
  });
});
