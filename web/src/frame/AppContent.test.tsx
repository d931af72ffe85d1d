import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppContent, NAVIGATION_REQUEST, type FrameState } from "./AppContent";
import { LOGO_PATH, Sidebar } from "./Sidebar";
import type { ViewId } from "./views";
import { bridge } from "../testing/fakeBridge";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);
vi.mock("../radar/Dashboard", () => ({
  Dashboard: (props: { isActive: boolean; activeView: string; onTokenSelect: (mint: string) => void }) => (
    <button data-testid="radar" data-active={String(props.isActive)} onClick={() => props.onTokenSelect("MintZ")}>
      {props.activeView}
    </button>
  ),
}));

vi.mock("../analysis/Analysis", () => ({
  Analysis: (props: { selectedMint: string; tradeTokenData?: { symbol?: string } | null; onBack: () => void }) => (
    <button data-testid="live-charts" data-mint={props.selectedMint} data-symbol={props.tradeTokenData?.symbol ?? ""} onClick={props.onBack}>
      Live Charts
    </button>
  ),
}));

// Holds the frame state the way App does and lets the test read it.
function renderFrame(initial: Partial<Pick<FrameState, "activeView" | "selectedMint">> = {}) {
  const seen: { state?: Pick<FrameState, "activeView" | "selectedMint"> } = {};
  function Host() {
    const [activeView, setActiveView] = useState<ViewId>(initial.activeView ?? "dashboard");
    const [selectedMint, setSelectedMint] = useState(initial.selectedMint ?? "");
    seen.state = { activeView, selectedMint };
    return (
      <AppContent
        activeView={activeView}
        setActiveView={setActiveView}
        selectedMint={selectedMint}
        setSelectedMint={setSelectedMint}
        initialized
        dbTokens={12}
        dbTransactions={345}
      />
    );
  }
  render(<Host />);
  return seen;
}

const request = (detail: unknown) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(NAVIGATION_REQUEST, { detail }));
  });

const navButton = (tooltip: string) => screen.getByRole("button", { name: tooltip });

describe("frame navigation", () => {
  it.each([
    ["a Buy request", { view: "trading", mint: "MintA" }, { activeView: "trading", selectedMint: "MintA" }],
    [
      "a trade row's request with token data",
      { view: "analysis", mint: "MintB", tokenData: { name: "Bonk", symbol: "BONK", image: "", mint: "MintB" } },
      { activeView: "analysis", selectedMint: "MintB" },
    ],
    ["a request without a mint", { view: "trading" }, { activeView: "dashboard", selectedMint: "" }],
    ["a request with an empty mint", { view: "analysis", mint: "" }, { activeView: "dashboard", selectedMint: "" }],
    ["a request for another view", { view: "ai", mint: "MintC" }, { activeView: "dashboard", selectedMint: "" }],
    ["a Settings request", { view: "settings" }, { activeView: "settings", selectedMint: "" }],
    ["a Settings request for its wallet panel", { view: "settings", section: "wallet" }, { activeView: "settings", selectedMint: "" }],
    ["a request without detail", null, { activeView: "dashboard", selectedMint: "" }],
  ])("handles %s", async (_what, detail, expected) => {
    const seen = renderFrame();
    await request(detail);
    expect(seen.state).toEqual(expected);
  });

  it("leaving Live Charts clears the selected mint, coming back through the sidebar keeps it clear", async () => {
    const seen = renderFrame();
    await request({ view: "analysis", mint: "MintB" });
    fireEvent.click(navButton("Configure application preferences"));
    expect(seen.state).toEqual({ activeView: "settings", selectedMint: "" });
    fireEvent.click(navButton("Real-time token analysis and live charts"));
    expect(seen.state).toEqual({ activeView: "analysis", selectedMint: "" });
  });

  it("changing between other views keeps the selected mint", async () => {
    const seen = renderFrame();
    await request({ view: "trading", mint: "MintA" });
    fireEvent.click(navButton("Trading performance analysis and insights"));
    expect(seen.state).toEqual({ activeView: "analytics", selectedMint: "MintA" });
  });

  it("shows the radar as the first view and opens Live Charts for a selected token", async () => {
    const seen = renderFrame();
    expect(screen.getByTestId("radar").dataset.active).toBe("true");
    fireEvent.click(screen.getByTestId("radar"));
    expect(seen.state).toEqual({ activeView: "analysis", selectedMint: "MintZ" });
    expect(screen.queryByTestId("radar")).toBeNull();
  });

  it("hands Live Charts the token and the trade row's token data; its way back leads to the radar without a token", async () => {
    const seen = renderFrame();
    await request({ view: "analysis", mint: "MintB", tokenData: { symbol: "BONK", mint: "MintB" } });
    const view = screen.getByTestId("live-charts");
    expect([view.dataset.mint, view.dataset.symbol]).toEqual(["MintB", "BONK"]);
    expect(screen.queryByText("This view is not available yet.")).toBeNull();
    fireEvent.click(view);
    expect(seen.state).toEqual({ activeView: "dashboard", selectedMint: "" });
    expect(screen.getByTestId("radar")).toBeTruthy();
  });

  it("opens the Analytics view from the sidebar", async () => {
    renderFrame();
    fireEvent.click(navButton("Trading performance analysis and insights"));
    expect(screen.getByRole("heading", { level: 2, name: "Trading Analytics" })).toBeTruthy();
    expect(screen.getByText("Comprehensive trading performance analysis and AI-powered insights")).toBeTruthy();
    expect(screen.queryByText("This view is not available yet.")).toBeNull();
    expect(await screen.findByText("Error Loading Analytics")).toBeTruthy();
  });

  it("opens the Settings page from the sidebar", async () => {
    bridge.reset();
    renderFrame();
    fireEvent.click(navButton("Configure application preferences"));
    expect(await screen.findByText("Manage your Vexarin configuration and database")).toBeTruthy();
    expect(screen.queryByText("This view is not available yet.")).toBeNull();
  });

  it("opens the Trading view from the sidebar", async () => {
    bridge.reset();
    renderFrame();
    fireEvent.click(navButton("Execute trades and manage positions"));
    expect(await screen.findByRole("heading", { level: 2, name: "Trading Panel" })).toBeTruthy();
    expect(screen.getByText("Execute trades and manage your trading configuration")).toBeTruthy();
    expect(screen.queryByText("This view is not available yet.")).toBeNull();
    expect(document.querySelector("main.main-content")).toBeTruthy();
  });
});

describe("the way to the wallet panel", () => {
  const scrolled: Element[] = [];
  const original = Element.prototype.scrollIntoView;
  beforeEach(() => {
    scrolled.length = 0;
    bridge.reset();
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
  });
  afterEach(() => {
    Element.prototype.scrollIntoView = original;
  });

  it("a request for the wallet panel opens Settings and brings the panel into view once the page has drawn it", async () => {
    const seen = renderFrame({ activeView: "trading" });
    await request({ view: "settings", section: "wallet" });
    expect(seen.state?.activeView).toBe("settings");
    await waitFor(() => expect(scrolled.map((e) => e.getAttribute("data-testid"))).toEqual(["settings-wallet"]));
  });

  it("a second request while Settings is shown scrolls again", async () => {
    renderFrame();
    await request({ view: "settings", section: "wallet" });
    await waitFor(() => expect(scrolled).toHaveLength(1));
    await request({ view: "settings", section: "wallet" });
    await waitFor(() => expect(scrolled).toHaveLength(2));
  });

  it.each([
    ["no section", { view: "settings" }],
    ["an unknown section", { view: "settings", section: "database\"]' " }],
  ])("a Settings request with %s opens the page where it starts", async (_what, detail) => {
    renderFrame();
    await request(detail);
    await screen.findByText("Manage your Vexarin configuration and database");
    expect(scrolled).toEqual([]);
  });
});

describe("Sidebar", () => {
  it("lists the seven views in order, marks the active one and reports clicks", () => {
    const onViewChange = vi.fn();
    render(<Sidebar activeView="ai" onViewChange={onViewChange} initialized={false} />);
    const items = screen.getAllByRole("button");
    expect(items.map((b) => b.textContent)).toEqual([
      "Tokens Radar",
      "Live Charts",
      "Analytics",
      "AI Advisor",
      "Trading",
      "Settings",
      "Backtesting",
    ]);
    expect(items.filter((b) => b.classList.contains("active")).map((b) => b.textContent)).toEqual(["AI Advisor"]);
    expect(items[4].getAttribute("title")).toBe("Execute trades and manage positions");
    fireEvent.click(items[4]);
    expect(onViewChange).toHaveBeenCalledWith("trading");
    expect(screen.getByAltText("Vexarin Logo").getAttribute("src")).toBe(LOGO_PATH);
  });

  it.each([
    [undefined, undefined, "0", "0"],
    [999, 1500, "999", "1.5K"],
    [2_345_678, 1_000_000, "2.3M", "1.0M"],
  ])("shows the counters %s and %s as %s and %s", (tokens, transactions, shownTokens, shownTransactions) => {
    render(
      <Sidebar activeView="dashboard" onViewChange={() => {}} initialized dbTokens={tokens} dbTransactions={transactions} />,
    );
    expect(screen.getByTestId("sidebar-token-count").textContent).toBe(shownTokens);
    expect(screen.getByTestId("sidebar-transaction-count").textContent).toBe(shownTransactions);
  });

  it("shows the live-data card only once initialisation is complete", async () => {
    bridge.reset();
    bridge.answer("get_feed_connection_status", { retry_in_ms: null, state: "connected" });
    const { rerender } = render(<Sidebar activeView="dashboard" onViewChange={() => {}} initialized={false} />);
    expect(screen.queryByTestId("live-data-card")).toBeNull();
    rerender(<Sidebar activeView="dashboard" onViewChange={() => {}} initialized />);
    await act(async () => {});
    const card = screen.getByTitle("Connected to real-time data feeds");
    expect(card.textContent).toBe("Live Data");
    expect(card.classList).toContain("connection-card");
    expect(card.classList).toContain("connected");
  });
});
