import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { LiveDataCard } from "./LiveDataCard";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const flush = () => act(async () => {});
const card = () => screen.getByTestId("live-data-card");

async function show() {
  render(<LiveDataCard />);
  await flush();
}

describe("the Live Data card", () => {
  beforeEach(() => {
    bridge.reset();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    [{ state: "connected", retry_in_ms: null }, "open", "connected", "Live Data", "Connected to real-time data feeds"],
    [{ state: "reconnecting", retry_in_ms: 12_000 }, "open", "reconnecting", "Reconnecting in 12 s", "next attempt at"],
    [{ state: "connecting", retry_in_ms: null }, "open", "connecting", "Connecting…", "Connecting to the real-time data feed"],
    [{ state: "starting", retry_in_ms: null }, "open", "connecting", "Connecting…", "Connecting to the real-time data feed"],
    [{ state: "stopped", retry_in_ms: null }, "open", "stopped", "Feed stopped", "restart Vexarin"],
    [{ state: "connected", retry_in_ms: null }, "lost", "unreachable", "Agent unreachable", "lost its connection"],
  ] as const)("feed %o with the page's link %s: %s, %s", async (status, link, kind, text, title) => {
    bridge.answer("get_feed_connection_status", status);
    bridge.setLink(link);
    await show();
    expect(card().dataset.state).toBe(kind);
    expect(card().classList).toContain(kind);
    expect(card().textContent).toBe(text);
    expect(card().title).toContain(title);
  });

  it("shows connecting, not connected, while the agent has not answered", async () => {
    bridge.answer("get_feed_connection_status", () => new Promise(() => {}));
    await show();
    expect(card().dataset.state).toBe("connecting");
  });

  it("follows the feed's events and counts down to the next attempt", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    bridge.answer("get_feed_connection_status", { state: "connected", retry_in_ms: null });
    await show();
    expect(card().textContent).toBe("Live Data");

    await act(async () => bridge.emit("feed-connection-status", { state: "reconnecting", retry_in_ms: 10_000 }));
    expect(card().textContent).toBe("Reconnecting in 10 s");
    await act(async () => vi.advanceTimersByTime(4_000));
    expect(card().textContent).toBe("Reconnecting in 6 s");
    await act(async () => vi.advanceTimersByTime(6_000));
    expect(card().textContent).toBe("Reconnecting…");

    await act(async () => bridge.emit("feed-connection-status", { state: "connected", retry_in_ms: null }));
    expect(card().dataset.state).toBe("connected");
  });

  it("says the agent is unreachable when the page's link drops, and asks again once it is back", async () => {
    bridge.answer("get_feed_connection_status", { state: "connected", retry_in_ms: null });
    await show();
    await act(async () => bridge.setLink("lost"));
    expect(card().dataset.state).toBe("unreachable");

    bridge.answer("get_feed_connection_status", { state: "reconnecting", retry_in_ms: 5_000 });
    await act(async () => bridge.setLink("open"));
    await flush();
    expect(card().dataset.state).toBe("reconnecting");
    expect(bridge.callsOf("get_feed_connection_status")).toHaveLength(2);
  });

  it("ignores a payload it cannot read", async () => {
    bridge.answer("get_feed_connection_status", { state: "connected", retry_in_ms: null });
    await show();
    await act(async () => bridge.emit("feed-connection-status", { state: "exploded" }));
    await act(async () => bridge.emit("feed-connection-status", null));
    expect(card().dataset.state).toBe("connected");
  });
});
