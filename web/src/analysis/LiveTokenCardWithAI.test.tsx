import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { LiveTokenCardWithAI } from "./LiveTokenCardWithAI";
import { tokenEvents } from "./tokenEvents";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

// A token event as the panels get it: at the next frame, here at once.
const emitFrame = (event: string, payload: unknown) => {
  bridge.emit(event, payload);
  tokenEvents.flush();
};

const MINT = "MintCard";
const settle = () => act(async () => {});
const value = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
const record = (extra: Record<string, unknown> = {}) => ({
  mint: MINT,
  transactions_formatted: "1.2K",
  volume_formatted: "88.5",
  age_formatted: "12m",
  last_activity_formatted: "0s",
  market_cap_formatted: "$45.2K",
  liquidity_usd: 950,
  avg_price: 0.0000123,
  ...extra,
});

beforeEach(() => {
  bridge.reset();
  bridge.answer("subscribe_to_token", "Subscribed");
  bridge.answer("unsubscribe_from_token", "Unsubscribed");
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("LiveTokenCardWithAI", () => {
  it("shows the view's record and reports it", async () => {
    const reported = vi.fn();
    render(<LiveTokenCardWithAI mint={MINT} initialData={record({ holders: 321, risk_level: "risky" })} onTokenDataUpdate={reported} />);
    await settle();
    expect(value("Total TX")).toBe("1.2K");
    expect(value("Volume")).toBe("88.5 SOL");
    expect(value("Last TX")).toBe("N/A");
    expect(value("Liquidity (USD)")).toBe("$950");
    expect(value("Avg Price")).toBe("0.0₄123 SOL");
    expect(value("Holder Count")).toBe("321");
    expect(value("Risk")).toBe("10/10");
    expect(value("No social links available")).toBe("-");
    expect(reported).toHaveBeenLastCalledWith(expect.objectContaining({ mint: MINT, holders: 321 }));
    expect(bridge.callsOf("get_token_data_by_mint")).toEqual([]);
  });

  it("without a record from the view asks the radar's cached record first", async () => {
    const reported = vi.fn();
    bridge.answer("get_token_data_by_mint", record({ holder_count: 77, top_10_holders_ratio: 15 }));
    render(<LiveTokenCardWithAI mint={MINT} onTokenDataUpdate={reported} />);
    expect(screen.getByText("Loading token data...")).toBeTruthy();
    await settle();
    expect(bridge.callsOf("get_token_data_by_mint")).toEqual([{ mint: MINT }]);
    expect(value("Holder Count")).toBe("77");
    expect(value("Top 10% Ratio")).toBe("15.00%");
    expect(reported).toHaveBeenLastCalledWith(expect.objectContaining({ holders: 77 }));
  });

  it.each([
    ["a token the cache does not hold", () => bridge.answer("get_token_data_by_mint", null)],
    ["a failing lookup", () => bridge.fail("get_token_data_by_mint", "Failed to get token data: busy")],
  ])("waits for the first update after %s", async (_name, script) => {
    script();
    render(<LiveTokenCardWithAI mint={MINT} />);
    await settle();
    expect(screen.getByText("Loading token data...")).toBeTruthy();
    act(() => emitFrame("individual-token-update", record()));
    expect(value("Total TX")).toBe("1.2K");
  });

  it("applies at most one update per 100 ms, the latest of a busy window at its end", async () => {
    vi.useFakeTimers();
    const reported = vi.fn();
    bridge.answer("get_token_data_by_mint", null);
    render(<LiveTokenCardWithAI mint={MINT} onTokenDataUpdate={reported} />);
    await settle();
    const send = (n: string) => act(() => emitFrame("individual-token-update", record({ transactions_formatted: n })));
    send("1");
    expect(value("Total TX")).toBe("1");
    act(() => vi.advanceTimersByTime(40));
    send("2");
    send("3");
    expect(value("Total TX")).toBe("1");
    act(() => vi.advanceTimersByTime(59));
    expect(value("Total TX")).toBe("1");
    act(() => vi.advanceTimersByTime(1));
    expect(value("Total TX")).toBe("3");
    expect(reported.mock.calls.map(([r]) => r.transactions_formatted)).toEqual(["1", "3"]);
  });

  it("drops a held-back update when the card goes", async () => {
    vi.useFakeTimers();
    bridge.answer("get_token_data_by_mint", null);
    const reported = vi.fn();
    const { unmount } = render(<LiveTokenCardWithAI mint={MINT} onTokenDataUpdate={reported} />);
    await settle();
    act(() => emitFrame("individual-token-update", record({ transactions_formatted: "1" })));
    act(() => emitFrame("individual-token-update", record({ transactions_formatted: "2" })));
    unmount();
    act(() => vi.advanceTimersByTime(200));
    expect(reported).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("unsubscribe_from_token")).toEqual([{ mint: MINT }]);
  });

  it("does not listen when the subscription fails", async () => {
    bridge.answer("get_token_data_by_mint", null);
    bridge.fail("subscribe_to_token", "refused");
    render(<LiveTokenCardWithAI mint={MINT} />);
    await settle();
    expect(bridge.listenerCount("individual-token-update")).toBe(0);
  });

  it("opens web links through the shell and nothing else", async () => {
    bridge.fail("plugin:shell|open", "no handler");
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    render(<LiveTokenCardWithAI mint={MINT} initialData={record({ website: "https://site.example", twitter: "data:text/html,x", telegram: "http://t.me/x" })} />);
    await settle();
    const links = [...document.querySelectorAll(".social-link-icon")] as HTMLElement[];
    expect(links.map((l) => l.title)).toEqual(["Visit Website", "Join Telegram"]);
    fireEvent.click(links[0]);
    await settle();
    expect(bridge.callsOf("plugin:shell|open")).toEqual([{ path: "https://site.example" }]);
    expect(console.error).toHaveBeenCalledWith("Failed to open external link:", "no handler");
    expect(open).not.toHaveBeenCalled();
  });
});
