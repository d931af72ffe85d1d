import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TokensProvider } from "../radar/TokensProvider";
import { storeWithFrames } from "../radar/testBridge";
import { bridge } from "../testing/fakeBridge";
import { TokenMetrics, type TokenMetricsProps } from "./TokenMetrics";
import { tokenEvents } from "./tokenEvents";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// A token event as the panels get it: at the next frame, here at once.
const emitFrame = (event: string, payload: unknown) => {
  bridge.emit(event, payload);
  tokenEvents.flush();
};

const MINT = "MintHeader";
const settle = () => act(async () => {});

function renderHeader(props: Partial<TokenMetricsProps> = {}, radarTokens: Record<string, unknown>[] = []) {
  const { store, runFrame } = storeWithFrames(bridge);
  const header = (next: Partial<TokenMetricsProps>) => (
    <TokensProvider store={store}>
      <TokenMetrics selectedMint={MINT} {...next} />
    </TokensProvider>
  );
  const view = render(header(props));
  if (radarTokens.length > 0) {
    act(() => {
      bridge.emit("cache-radar-sync", { tokens: radarTokens });
      runFrame();
    });
  }
  return { ...view, rerenderWith: (next: Partial<TokenMetricsProps>) => view.rerender(header(next)) };
}

const metric = (label: string) => screen.getByText(label).nextElementSibling as HTMLElement;

beforeEach(() => {
  bridge.reset();
  bridge.answer("get_trading_configuration", { global_config: {} });
  bridge.answer("get_open_trades_for_token", []);
  bridge.answer("initialize_anti_spam_cache", null);
  bridge.answer("start_radar_live_updates", "ok");
  bridge.answer("get_cache_stats", { entry_count: 0 });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("TokenMetrics", () => {
  it("shows placeholders and the offline dot until the token's first update", async () => {
    renderHeader();
    await settle();
    for (const label of ["PRICE", "MCAP", "LIQ", "VOL (SOL)", "SCORE"]) {
      expect(metric(label).textContent).toBe("--");
      expect(metric(label).classList).toContain("metric-placeholder");
    }
    expect(document.querySelector(".status-dot.offline")).not.toBeNull();
    expect(screen.getByRole("heading").textContent).toBe("Token (TOKEN)");
  });

  it("takes every figure from an update of its mint and drops the offline dot", async () => {
    renderHeader();
    await settle();
    act(() =>
      emitFrame("individual-token-update", {
        mint: MINT,
        price_change_total: -4.2,
        change24h_formatted: "-4.20%",
        current_price: 0.000042,
        current_market_cap: 2_500_000,
        liquidity_usd: 950,
        total_volume: 12,
        sol_usd_price: 150,
        comprehensive_score: 80,
      }),
    );
    expect(metric("CHANGE").textContent).toBe("-4.20%");
    expect(metric("CHANGE").classList).toContain("negative");
    expect(metric("PRICE").textContent).toBe("0.0₄42 SOL");
    expect(metric("MCAP").textContent).toBe("$2.5M");
    expect(metric("LIQ").textContent).toBe("$950");
    expect(metric("VOL (SOL)").textContent).toBe("1.80K");
    expect(metric("SCORE").textContent).toBe("80.0");
    expect(metric("SCORE").classList).toContain("excellent");
    expect(document.querySelector(".status-dot.offline")).toBeNull();
    // The form trades at the header's price.
    await settle();
    expect((screen.getByTestId("manual-buy") as HTMLButtonElement).disabled).toBe(false);
  });

  it("ignores updates of other tokens", async () => {
    renderHeader();
    await settle();
    act(() => emitFrame("individual-token-update", { mint: "Other", current_price: 1 }));
    expect(metric("PRICE").textContent).toBe("--");
    expect(document.querySelector(".status-dot.offline")).not.toBeNull();
  });

  it("fills from the view's record until the updates arrive, then follows the updates alone", async () => {
    const { rerenderWith } = renderHeader({ sharedTokenData: { mint: MINT, current_price: 0.5, total_volume: 12, comprehensive_score: 40 } });
    await settle();
    expect(metric("VOL (SOL)").textContent).toBe("12.00");
    expect(metric("SCORE").classList).toContain("moderate");
    act(() => emitFrame("individual-token-update", { mint: MINT, current_price: 0.6, total_volume: 12, sol_usd_price: 150 }));
    rerenderWith({ sharedTokenData: { mint: MINT, current_price: 0.6, total_volume: 12 } });
    expect(metric("VOL (SOL)").textContent).toBe("1.80K");
  });

  it.each([
    ["the trade's identity first", { tradeTokenData: { name: "Traded", symbol: "TRD" }, sharedTokenData: { mint: MINT, name: "Shared", symbol: "SHR" } }, "Traded (TRD)"],
    ["then the view's record", { sharedTokenData: { mint: MINT, name: "Shared", symbol: "SHR" }, tokenMetadata: { mint: MINT, name: "Meta" } }, "Shared (SHR)"],
    ["then the metadata", { tokenMetadata: { mint: MINT, name: "Meta", symbol: "MTA" } }, "Meta (MTA)"],
    ["then the radar's record", {}, "Radar (RDR)"],
  ])("names the token from %s", async (_name, props, heading) => {
    renderHeader(props, [{ mint: MINT, name: "Radar", symbol: "RDR", comprehensive_score: 50 }]);
    await settle();
    expect(screen.getByRole("heading").textContent).toBe(heading);
  });

  it("opens only web links, through the opener, in a new window when the opener fails", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    bridge.fail("plugin:opener|open_url", "no handler");
    renderHeader({ sharedTokenData: { mint: MINT, website: "https://site.example", twitter: "javascript:alert(1)", telegram: "https://t.me/x" } });
    await settle();
    const buttons = [...document.querySelectorAll(".social-icon-btn")] as HTMLElement[];
    expect(buttons.map((b) => b.title)).toEqual(["Website", "Telegram"]);
    fireEvent.click(buttons[0]);
    fireEvent.keyDown(buttons[1], { key: "Enter" });
    await settle();
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://site.example" }, { url: "https://t.me/x" }]);
    expect(open).toHaveBeenCalledWith("https://site.example", "_blank", "noopener,noreferrer");
    expect(console.error).toHaveBeenCalledWith("❌ Failed to open website:", "no handler");
    expect(console.error).toHaveBeenCalledWith("❌ Failed to open Telegram:", "no handler");
  });

  it("shows a logo only from https or data addresses", async () => {
    const { unmount } = renderHeader({ sharedTokenData: { mint: MINT, image: "http://plain.example/x.png" } });
    await settle();
    expect(document.querySelector(".token-logo-small")).toBeNull();
    unmount();
    renderHeader({ sharedTokenData: { mint: MINT, image: "https://cdn.example/x.png" } });
    await settle();
    expect(document.querySelector(".token-logo-small")?.getAttribute("src")).toBe("https://cdn.example/x.png");
  });

  it("copies the mint and says so for two seconds", async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(() => Promise.resolve());
      Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
      renderHeader();
      await settle();
      fireEvent.click(screen.getByTitle("Copy mint address"));
      await settle();
      expect(writeText).toHaveBeenCalledWith(MINT);
      expect(screen.getByTitle("Copied!")).toBeTruthy();
      act(() => vi.advanceTimersByTime(2000));
      expect(screen.getByTitle("Copy mint address")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
