import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import toast from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Dashboard } from "./Dashboard";
import { TokensProvider } from "./TokensProvider";
import { visibleRange, ROW_SLOT_PX } from "./TokensRadarList";
import { fakeBridge, storeWithFrames, token, type CommandHandler, type FakeBridge } from "./testBridge";

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const started: Record<string, CommandHandler> = {
  initialize_anti_spam_cache: () => null,
  start_radar_live_updates: () => "Live updates started with complete cleanup cycle",
  get_cache_stats: () => ({}),
  set_dashboard_active_state: () => null,
  initialize_radar: () => null,
  refresh_radar_cache: () => "ok",
};

function renderDashboard(bridge: FakeBridge, props: Partial<Parameters<typeof Dashboard>[0]> = {}) {
  const harness = storeWithFrames(bridge);
  const onTokenSelect = vi.fn();
  const view = render(
    <TokensProvider store={harness.store}>
      <Dashboard isActive activeView="dashboard" onTokenSelect={onTokenSelect} onViewChange={vi.fn()} {...props} />
    </TokensProvider>,
  );
  const push = (event: string, payload: unknown) =>
    act(() => {
      bridge.emit(event, payload);
      harness.runFrame();
    });
  return { ...harness, ...view, onTokenSelect, push };
}

const rows = () => screen.queryAllByTestId("radar-row");

describe("Dashboard", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("reports itself shown and asks for the radar 500 ms after its first display", async () => {
    const bridge = fakeBridge({ ...started });
    renderDashboard(bridge);
    await settle();
    expect(bridge.callsOf("set_dashboard_active_state")).toEqual([{ active: true }]);
    expect(bridge.callsOf("initialize_radar")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(500));
    expect(bridge.callsOf("initialize_radar")).toHaveLength(1);
  });

  it("leaving before 500 ms cancels the radar request", async () => {
    const bridge = fakeBridge({ ...started });
    const { unmount } = renderDashboard(bridge);
    await settle();
    unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(bridge.callsOf("initialize_radar")).toHaveLength(0);
  });

  it("shows the loading panel, then the rows ordered by score as events arrive", async () => {
    const bridge = fakeBridge({ ...started, start_radar_live_updates: () => new Promise(() => {}) });
    const { push } = renderDashboard(bridge);
    await settle();
    expect(screen.getByText("Nettoyage initial...")).toBeTruthy();
    push("cache-radar-sync", { tokens: [token("low", 20, { symbol: "LOW" }), token("high", 90, { symbol: "HIGH" })] });
    expect(screen.getByText("Tokens Radar (2)")).toBeTruthy();
    expect(rows().map((r) => r.dataset.mint)).toEqual(["high", "low"]);
    push("individual-token-update", token("low", 95, { symbol: "LOW", current_price: 0.001 }));
    expect(rows().map((r) => r.dataset.mint)).toEqual(["low", "high"]);
  });

  it("after 3 s of loading without tokens it shows the empty state", async () => {
    const bridge = fakeBridge({ ...started, start_radar_live_updates: () => new Promise(() => {}) });
    renderDashboard(bridge);
    await settle();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByText("No tokens detected")).toBeTruthy();
    expect(screen.getByText("Waiting for token data...")).toBeTruthy();
  });

  it("a failed start shows the error card with the agent's text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = fakeBridge({
      ...started,
      start_radar_live_updates: () => {
        throw "Database pool not available";
      },
    });
    renderDashboard(bridge);
    await settle();
    expect(screen.getAllByText("Radar Error")).toHaveLength(2);
    expect(screen.getAllByText("Database pool not available").length).toBeGreaterThan(0);
  });

  it("a row click and the window's token-select event hand the mint to the frame", async () => {
    const bridge = fakeBridge({ ...started });
    const { push, onTokenSelect } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", { tokens: [token("m1", 50, { symbol: "ONE" })] });
    fireEvent.click(rows()[0]);
    expect(onTokenSelect).toHaveBeenLastCalledWith("m1");
    act(() => void window.dispatchEvent(new CustomEvent("vexarin:token:select", { detail: { mint: "m9" } })));
    expect(onTokenSelect).toHaveBeenLastCalledWith("m9");
    act(() => void window.dispatchEvent(new CustomEvent("vexarin:token:select", { detail: { mint: "" } })));
    expect(onTokenSelect).toHaveBeenCalledTimes(2);
  });

  it("outside text stays text and only web links and https/data images are used", async () => {
    const bridge = fakeBridge({ ...started, "plugin:opener|open_url": () => null });
    const { push, onTokenSelect } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", {
      tokens: [
        token("evil", 50, {
          symbol: "<img src=x onerror=alert(1)>",
          name: "<b>bold</b>",
          image: "http://tracker.example/pixel.png",
          website: "javascript:alert(1)",
          twitter: "https://x.example/evil",
        }),
      ],
    });
    const row = rows()[0];
    expect(within(row).getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(row.querySelector("img")).toBeNull();
    expect(within(row).queryByTitle("Visit Website")).toBeNull();
    fireEvent.click(within(row).getByTitle("Follow on Twitter"));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://x.example/evil" }]);
    expect(onTokenSelect).not.toHaveBeenCalled();
  });

  it("a link the opener refuses opens in a new browsing context", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const bridge = fakeBridge({ ...started });
    const { push } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", { tokens: [token("m", 50, { telegram: "https://t.me/group" })] });
    fireEvent.click(screen.getByTitle("Join Telegram"));
    await settle();
    expect(open).toHaveBeenCalledWith("https://t.me/group", "_blank", "noopener,noreferrer");
  });

  it("a logo that fails to load gives way to the label's initial", async () => {
    const bridge = fakeBridge({ ...started });
    const { push } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", { tokens: [token("m", 50, { symbol: "ZED", image: "https://cdn.example/z.png" })] });
    const img = rows()[0].querySelector("img")!;
    expect(img.getAttribute("loading")).toBe("lazy");
    fireEvent.error(img);
    expect(rows()[0].querySelector("img")).toBeNull();
    expect(within(rows()[0]).getByText("Z")).toBeTruthy();
  });

  it("a row is redrawn only when a watched value changes", async () => {
    const bridge = fakeBridge({ ...started });
    const { push } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", { tokens: [token("m", 50, { current_price: 1, holders: 10 })] });
    expect(within(rows()[0]).getByText("10")).toBeTruthy();
    push("cache-tokens-updated", { tokens: [token("m", 50, { current_price: 1, holders: 11 })] });
    expect(within(rows()[0]).getByText("10")).toBeTruthy();
    push("cache-tokens-updated", { tokens: [token("m", 50, { current_price: 2, holders: 12 })] });
    expect(within(rows()[0]).getByText("12")).toBeTruthy();
  });
});

describe("Buy button", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function rowWith(bridge: FakeBridge, extra: Record<string, unknown>) {
    const h = renderDashboard(bridge);
    await settle();
    h.push("cache-radar-sync", { tokens: [token("mintB", 60, { symbol: "BUYME", name: "Buy Me", ...extra })] });
    const button = screen.getByTitle("Buy Token") as HTMLButtonElement;
    return Object.assign(button, { selected: h.onTokenSelect });
  }

  it.each([[0], [undefined], [-1]])("is disabled while the price is %s", async (price) => {
    const button = await rowWith(fakeBridge({ ...started }), { current_price: price });
    expect(button.disabled).toBe(true);
  });

  it("opens a manual trade of the configured amount and shows the Trading view", async () => {
    const bridge = fakeBridge({
      ...started,
      get_trading_configuration: () => ({
        global_config: { buy_amount_sol: 0.2, trading_mode: "simulation", manual_trades_auto_sell_enabled: false },
        active_strategy: "momentum",
      }),
      open_manual_trade: () => null,
    });
    const navigation = vi.fn();
    window.addEventListener("vexarin:navigation:request", navigation);
    const button = await rowWith(bridge, { current_price: 0.0005, image: "https://cdn.example/b.png" });
    fireEvent.click(button);
    await settle();
    const [args] = bridge.callsOf("open_manual_trade");
    expect(Object.keys(args!.trade as object)).toEqual([
      "id", "mint", "symbol", "name", "amountSOL", "buyPrice", "sellPrice", "openDate", "closeDate", "status",
      "mode", "signature", "maxChangePct", "auto", "autoSellForbidden", "strategy", "image", "currentPrice",
      "changePct", "pnl",
    ]);
    expect(args!.trade).toMatchObject({
      id: "mintB_1700000000000",
      symbol: "BUYME",
      amountSOL: 0.2,
      buyPrice: 0.0005,
      status: "open",
      mode: "simulation",
      autoSellForbidden: true,
      strategy: "momentum",
      image: "https://cdn.example/b.png",
    });
    expect(navigation).toHaveBeenCalledTimes(1);
    expect((navigation.mock.calls[0][0] as CustomEvent).detail).toEqual({ view: "trading", mint: "mintB" });
    window.removeEventListener("vexarin:navigation:request", navigation);
  });

  it("without a configured amount buys 0.05 SOL with the defaults", async () => {
    const bridge = fakeBridge({ ...started, get_trading_configuration: () => ({}), open_manual_trade: () => null });
    fireEvent.click(await rowWith(bridge, { current_price: 1, symbol: "", name: "" }));
    await settle();
    expect(bridge.callsOf("open_manual_trade")[0]!.trade).toMatchObject({
      symbol: "TOKEN",
      name: "Unknown Token",
      amountSOL: 0.05,
      mode: "simulation",
      autoSellForbidden: false,
      strategy: "conservative",
      image: null,
    });
  });

  it("a refused trade shows the error toast, no blocking alert, and stays on the radar", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const failureToast = vi.spyOn(toast, "error");
    const navigation = vi.fn();
    window.addEventListener("vexarin:navigation:request", navigation);
    const bridge = fakeBridge({ ...started, get_trading_configuration: () => ({ global_config: {} }) });
    bridge.fail("open_manual_trade", "Max concurrent trades reached (3/3)");
    const button = await rowWith(bridge, { current_price: 1 });
    fireEvent.click(button);
    await settle();
    expect(failureToast).toHaveBeenCalledWith("❌ Buy failed: Max concurrent trades reached (3/3)");
    expect(alert).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith("Manual buy failed:", "Max concurrent trades reached (3/3)");
    expect(navigation).not.toHaveBeenCalled();
    expect(button.selected).not.toHaveBeenCalled();
    window.removeEventListener("vexarin:navigation:request", navigation);
  });
});

describe("radar list windowing", () => {
  afterEach(() => vi.restoreAllMocks());

  it("a long list draws the rows in view, the rest as room to scroll", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(840);
    const bridge = fakeBridge({ ...started });
    const { push } = renderDashboard(bridge);
    await settle();
    const many = Array.from({ length: 200 }, (_, i) => token(`m${i}`, i / 2));
    push("cache-radar-sync", { tokens: many });
    expect(screen.getByText("Tokens Radar (200)")).toBeTruthy();
    expect(rows().map((r) => r.dataset.mint)).toEqual(Array.from({ length: 16 }, (_, i) => `m${199 - i}`));
    const table = screen.getByTestId("radar-table");
    const spacer = table.lastElementChild as HTMLElement;
    expect(spacer.style.height).toBe(`${(200 - 16) * ROW_SLOT_PX}px`);
  });

  it.each([
    ["a short list is drawn whole", 30, 5000, 600, [0, 30]],
    ["a long list not yet measured draws a screenful", 1000, 0, 0, [0, 18]],
    ["a long list at the top", 1000, 0, 840, [0, 16]],
    ["a long list scrolled", 1000, 100 * ROW_SLOT_PX, 840, [94, 116]],
    ["a long list at the end", 1000, 995 * ROW_SLOT_PX, 840, [989, 1000]],
  ])("%s", (_name, count, top, height, expected) => {
    expect(visibleRange(count, top, height)).toEqual(expected);
  });
});

// Real timers: the testing library's user-event waits on them.
describe("radar keyboard", () => {
  afterEach(() => vi.restoreAllMocks());

  async function oneRow(bridge: FakeBridge) {
    const h = renderDashboard(bridge);
    await settle();
    h.push("cache-radar-sync", {
      tokens: [token("m1", 50, { symbol: "ONE", website: "https://one.example", twitter: "https://x.example/one" })],
    });
    return { ...h, user: userEvent.setup() };
  }

  it("a social link is a button: it acts on click, Enter and Space, not on a bare press, and never opens the row", async () => {
    const bridge = fakeBridge({ ...started, "plugin:opener|open_url": () => null });
    const { user, onTokenSelect } = await oneRow(bridge);
    const website = screen.getByRole("button", { name: "Visit Website" });
    fireEvent.mouseDown(website);
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([]);
    website.focus();
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    await user.click(screen.getByRole("button", { name: "Follow on Twitter" }));
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://one.example" },
      { url: "https://one.example" },
      { url: "https://x.example/one" },
    ]);
    expect(onTokenSelect).not.toHaveBeenCalled();
  });

  it.each([["{Enter}"], [" "]])("a focused row opens its token on %s, and the key does not scroll", async (key) => {
    const bridge = fakeBridge({ ...started });
    const { user, onTokenSelect } = await oneRow(bridge);
    const row = rows()[0]!;
    row.focus();
    // Read where the key ends its way up, after the page's handlers.
    const prevented = vi.fn();
    const read = (event: KeyboardEvent) => prevented(event.defaultPrevented);
    window.addEventListener("keydown", read);
    await user.keyboard(key);
    window.removeEventListener("keydown", read);
    expect(onTokenSelect).toHaveBeenCalledExactlyOnceWith("m1");
    expect(prevented).toHaveBeenCalledWith(true);
  });

  it("Space on the row's Buy button buys without opening the row", async () => {
    const bridge = fakeBridge({ ...started, get_trading_configuration: () => ({}), open_manual_trade: () => null });
    const h = renderDashboard(bridge);
    await settle();
    h.push("cache-radar-sync", { tokens: [token("m1", 50, { current_price: 0.001 })] });
    const user = userEvent.setup();
    screen.getByRole("button", { name: "Buy" }).focus();
    await user.keyboard(" ");
    await settle();
    expect(bridge.callsOf("open_manual_trade")).toHaveLength(1);
    expect(h.onTokenSelect).not.toHaveBeenCalled();
  });
});

describe("radar order while pointed at", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const order = () => rows().map((r) => r.dataset.mint);
  const notice = () => screen.queryByTestId("radar-order-held")?.textContent ?? null;
  const score = (mint: string) => rows().find((r) => r.dataset.mint === mint)!.querySelector(".score-badge")!.textContent;

  async function threeRows() {
    const bridge = fakeBridge({ ...started });
    const h = renderDashboard(bridge);
    await settle();
    h.push("cache-radar-sync", { tokens: [token("a", 90), token("b", 60), token("c", 30)] });
    return { ...h, table: screen.getByTestId("radar-table") };
  }

  it("holds the order under the pointer while values update, and re-sorts when the pointer leaves", async () => {
    const { push, table } = await threeRows();
    fireEvent.pointerEnter(table, { clientX: 300, clientY: 120 });
    fireEvent.pointerMove(table, { clientX: 302, clientY: 124 });
    push("individual-token-update", token("c", 99));
    push("individual-token-update", token("a", 10));
    push("individual-token-update", token("new", 95));
    expect(order()).toEqual(["a", "b", "c", "new"]);
    expect(score("c")).toBe("99.0");
    expect(score("a")).toBe("10.0");
    expect(notice()).toBe("Order held · 4 rows move when the pointer leaves the list");
    push("cache-token-removed", { mint: "b" });
    expect(order()).toEqual(["a", "c", "new"]);
    fireEvent.pointerLeave(table);
    expect(order()).toEqual(["c", "new", "a"]);
    expect(notice()).toBeNull();
  });

  it("a pointer resting where the list appeared holds nothing until it moves over the list", async () => {
    const { push, table } = await threeRows();
    // The list was drawn under a pointer at rest: the browser reports that it
    // entered, and may report a move to where it already is.
    fireEvent.pointerEnter(table, { clientX: 300, clientY: 120 });
    fireEvent.mouseEnter(table, { clientX: 300, clientY: 120 });
    fireEvent.pointerMove(table, { clientX: 300, clientY: 120 });
    push("individual-token-update", token("c", 99));
    expect(order()).toEqual(["c", "a", "b"]);
    expect(notice()).toBeNull();
    expect(table.dataset.holding).toBeUndefined();
    // The trader moves the pointer over the list: from here the order holds.
    fireEvent.pointerMove(table, { clientX: 301, clientY: 126 });
    push("individual-token-update", token("b", 100));
    expect(order()).toEqual(["c", "a", "b"]);
    expect(table.dataset.holding).toBe("true");
    fireEvent.pointerLeave(table);
    expect(order()).toEqual(["b", "c", "a"]);
    // Back over the list and resting again: a new entry holds nothing yet.
    fireEvent.pointerEnter(table, { clientX: 40, clientY: 60 });
    push("individual-token-update", token("a", 100.5));
    expect(order()).toEqual(["a", "b", "c"]);
    fireEvent.pointerLeave(table);
    // A pointer that jumps onto the list enters and moves where it lands,
    // having travelled: that holds.
    fireEvent.pointerEnter(table, { clientX: 80, clientY: 90 });
    fireEvent.pointerMove(table, { clientX: 80, clientY: 90, movementX: 40, movementY: -300 });
    push("individual-token-update", token("c", 101));
    expect(order()).toEqual(["a", "b", "c"]);
    expect(table.dataset.holding).toBe("true");
  });

  it("holds while a row has focus, until focus leaves the list", async () => {
    const { push } = await threeRows();
    const outside = document.createElement("button");
    document.body.append(outside);
    act(() => rows()[2]!.focus());
    push("individual-token-update", token("c", 99));
    expect(order()).toEqual(["a", "b", "c"]);
    expect(notice()).toBe("Order held · 3 rows move when the focus leaves the list");
    act(() => rows()[0]!.focus());
    expect(order()).toEqual(["a", "b", "c"]);
    act(() => outside.focus());
    expect(order()).toEqual(["c", "a", "b"]);
    outside.remove();
  });

  it("without a hold, every update re-sorts at once and shows no notice", async () => {
    const { push } = await threeRows();
    push("individual-token-update", token("c", 99));
    expect(order()).toEqual(["c", "a", "b"]);
    expect(notice()).toBeNull();
  });

  it("a changed figure flashes; an unchanged one does not", async () => {
    const { push } = await threeRows();
    push("individual-token-update", token("a", 90, { current_price: 0.001, current_market_cap: 1000 }));
    const price = () => rows()[0]!.querySelector(".price-value")!;
    const cap = () => rows()[0]!.querySelector(".mcap-value")!;
    const [priceBefore, capBefore] = [price(), cap()];
    push("individual-token-update", token("a", 90, { current_price: 0.002, current_market_cap: 1000 }));
    // A new element starts the flash animation afresh.
    expect(price()).not.toBe(priceBefore);
    expect(price().classList.contains("value-flash")).toBe(true);
    expect(cap()).toBe(capBefore);
  });
});

describe("radar currency", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const record = token("m", 50, { current_price: 1.05e-7, current_market_cap: 31_500, price_formatted: "$0.00000011" });
  const cell = (selector: string) => rows()[0]!.querySelector(selector)!;

  it("shows price and market cap in USD through the agent's SOL/USD price, SOL in the tooltip", async () => {
    const bridge = fakeBridge({ ...started, get_current_sol_usd_price: () => 150 });
    const { push } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", { tokens: [record] });
    await settle();
    expect(cell(".price-value").textContent).toBe("$0.0₄1575");
    expect(cell(".price-value").getAttribute("title")).toBe("0.0₆105 SOL at $150 per SOL");
    expect(cell(".mcap-value").textContent).toBe("$31.5K");
    expect(cell(".mcap-value").getAttribute("title")).toBe("210 SOL");
  });

  it("shows SOL, labelled, while the agent knows no SOL/USD price, and USD once it answers", async () => {
    let answer: () => unknown = () => Promise.reject("App not initialized");
    const bridge = fakeBridge({ ...started, get_current_sol_usd_price: () => answer() });
    const { push } = renderDashboard(bridge);
    await settle();
    push("cache-radar-sync", { tokens: [record] });
    expect(cell(".price-value").textContent).toBe("0.0₆105");
    expect(within(rows()[0]).getByText("PRICE (SOL)")).toBeTruthy();
    expect(cell(".mcap-value").textContent).toBe("-");
    expect(cell(".mcap-value").getAttribute("title")).toBe("$31.5K (no SOL/USD price known)");
    answer = () => 200;
    await act(async () => {
      vi.advanceTimersByTime(30_000);
    });
    await settle();
    expect(cell(".price-value").textContent).toBe("$0.0₄21");
    expect(within(rows()[0]).getByText("PRICE")).toBeTruthy();
  });
});
