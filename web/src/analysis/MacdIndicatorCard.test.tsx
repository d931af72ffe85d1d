import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { MacdIndicatorCard } from "./MacdIndicatorCard";
import { tokenEvents } from "./tokenEvents";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// A token event as the panels get it: at the next frame, here at once.
const emitFrame = (event: string, payload: unknown) => {
  bridge.emit(event, payload);
  tokenEvents.flush();
};

const MINT = "MintMacd";
const settle = () => act(async () => {});
const update = (fields: Record<string, unknown>) => act(() => emitFrame("individual-token-update", { mint: MINT, ...fields }));

beforeEach(() => {
  bridge.reset();
  bridge.answer("subscribe_to_token", "Subscribed");
  bridge.answer("unsubscribe_from_token", "Unsubscribed");
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("MacdIndicatorCard", () => {
  it("needs slow + signal periods of trades, from the config and from its updates", async () => {
    bridge.answer("get_macd_config", { fast_period: 12, slow_period: 26, signal_period: 9 });
    render(<MacdIndicatorCard selectedMint={MINT} tokenSymbol="PEPE" />);
    await settle();
    update({ transaction_count: 34 });
    expect(screen.getByText("34/35 transactions needed")).toBeTruthy();
    expect(screen.getByText("Insufficient Data")).toBeTruthy();
    act(() => bridge.emit("macd-config-updated", { fast_period: 5, slow_period: 20, signal_period: 4 }));
    expect(screen.getByText("Calculating...")).toBeTruthy();
  });

  it("keeps 35 when the config cannot be read", async () => {
    bridge.fail("get_macd_config", "App not initialized");
    render(<MacdIndicatorCard selectedMint={MINT} />);
    await settle();
    update({ transaction_count: 20 });
    expect(screen.getByText("20/35 transactions needed")).toBeTruthy();
  });

  it("shows the values, signal, trend and bar once computed", async () => {
    bridge.answer("get_macd_config", {});
    render(<MacdIndicatorCard selectedMint={MINT} />);
    await settle();
    update({ transaction_count: 40, macd_dif: 0, macd_dea: 0, macd_histogram: 0 });
    expect(screen.getByText("Calculating...")).toBeTruthy();
    update({ macd_signal: "Strong Buy", macd_score: 72.5, macd_dif: 3e-8, macd_dea: 5e-9, macd_histogram: 2.5e-8, macd_velocity: 1500 });
    expect(screen.getByText("Strong Buy").classList).toContain("strong-buy");
    expect(screen.getByText("0.000000030")).toBeTruthy();
    expect(screen.getByText("72.50%").classList).toContain("score-high");
    expect(screen.getByText("1.5k tx/min").classList).toContain("velocity-high");
    expect(screen.getByText("Bullish")).toBeTruthy();
    expect(screen.getByText("Strengthening")).toBeTruthy();
    expect((document.querySelector(".divergence-fill") as HTMLElement).style.width).toBe("25%");
    expect(screen.getByText("Live")).toBeTruthy();
    // An update without MACD fields leaves the values.
    update({ transaction_count: 41 });
    expect(screen.getByText("72.50%")).toBeTruthy();
  });

  it("registers its listener even when the subscription fails, and unsubscribes when it goes", async () => {
    bridge.answer("get_macd_config", {});
    bridge.fail("subscribe_to_token", "refused");
    const { rerender, unmount } = render(<MacdIndicatorCard selectedMint={MINT} />);
    await settle();
    expect(bridge.listenerCount("individual-token-update")).toBe(1);
    rerender(<MacdIndicatorCard selectedMint="Next" />);
    await settle();
    expect(bridge.callsOf("unsubscribe_from_token")).toEqual([{ mint: MINT }]);
    unmount();
    expect(bridge.callsOf("unsubscribe_from_token")).toEqual([{ mint: MINT }, { mint: "Next" }]);
    expect(bridge.listenerCount("individual-token-update")).toBe(0);
  });
});
