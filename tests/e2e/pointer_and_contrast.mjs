// Browser checks of two things a newcomer meets before any trade, on a real
// agent fed by a busy loopback market: a pointer that rests where the radar
// list appears (the window opened under it) holds nothing, so the rows
// follow the scores; moving it over the list holds the order. And at
// 1200×700, 1366×768 and 1920×1080 the small labels (the radar's and the
// Trading table's column headers, the auto-trading switch's state), the edges
// of the switches that are off, and every text of the Live Charts page (in
// live mode), of the Trading view's empty state and of the Backtesting page
// stand at least 4.5:1 against what is behind them, computed from the
// colours the page draws.
//
//   import { pointerAndContrastChecks } from "./pointer_and_contrast.mjs";
//   await pointerAndContrastChecks({ chromium, check, artifacts });
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, chooseChartMode, endSession, invokeFromPage } from "./page.mjs";
import { manualTrade, SIZES } from "./price_notation.mjs";

const TOKENS = 12;
const TRADES_PER_SECOND = 60;
// The resting pointer is watched until the list re-sorted this often (or
// for the limit at most, on a slow machine); the check needs one re-sort at
// least.
const RESORTS_SEEN = 10;
const REST_LIMIT_MS = 8_000;
const SHORT = 10_000;
const LEAST_CONTRAST = 4.5;

// Runs in the page: waits until every animation that ends has ended (a view
// fading in is measured as it stays, not half-drawn).
function animationsSettled() {
  const ending = document.getAnimations().filter((animation) => animation.effect?.getTiming().iterations !== Infinity);
  return Promise.all(ending.map((animation) => animation.finished.catch(() => null))).then(() => true);
}

// Runs in the page: until the list's rows re-sorted `resorts` times (or for
// `ms` at most), in every frame, whether the list holds its order and whether
// its rows stand in score order; and how often the drawn rows changed and
// re-sorted, so a quiet market does not pass for a list that follows.
function watchResting([resorts, ms]) {
  return new Promise((resolve) => {
    const table = document.querySelector('[data-testid="radar-table"]');
    let changes = 0;
    const observer = new MutationObserver((records) => (changes += records.length));
    observer.observe(table, { subtree: true, childList: true, characterData: true });
    const order = () => [...table.querySelectorAll('[data-testid="radar-row"]')].map((row) => row.getAttribute("data-mint")).join();
    let rows = order();
    let resorted = 0;
    let held = 0;
    let outOfOrder = [];
    const start = performance.now();
    const frame = (now) => {
      if (table.dataset.holding === "true") held += 1;
      const scores = [...table.querySelectorAll('[data-testid="radar-row"] .score-badge')].map((b) => Number.parseFloat(b.textContent));
      if (outOfOrder.length === 0 && scores.some((s, i) => i > 0 && scores[i - 1] < s)) outOfOrder = scores;
      const next = order();
      if (next !== rows) {
        rows = next;
        resorted += 1;
      }
      if (now - start < ms && resorted < resorts) requestAnimationFrame(frame);
      else {
        observer.disconnect();
        resolve({ held, outOfOrder, changes, resorted });
      }
    };
    requestAnimationFrame(frame);
  });
}

// Runs in the page: the WCAG contrast of every element `what` names against
// what is behind it. Text: its colour over its backdrop. A switch that is
// off: the edge the page draws round its track (its inset shadow, else its
// own background) over the backdrop of its parent. Backdrops are the
// background colours of the ancestors, composited from the page down.
// `what.within` names whole views: every shown element in them with text of
// its own counts, its colour faded by the opacity of its ancestors; the
// controls of a disabled component are exempt, as WCAG has it.
function measureContrast(what) {
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = "1"] = m[1].split(/[,\s/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  };
  const over = (top, below) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
  };
  const backdropOf = (element) => {
    const chain = [];
    for (let e = element; e; e = e.parentElement) chain.unshift(e);
    let colour = [255, 255, 255, 1];
    for (const e of chain) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg && bg[3] > 0) colour = over(bg, colour);
    }
    return colour;
  };
  const luminance = ([r, g, b]) => {
    const lin = (v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const results = [];
  const opacityOf = (element) => {
    let opacity = 1;
    for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    return opacity;
  };
  for (const root of what.within ? document.querySelectorAll(what.within) : []) {
    for (const element of [root, ...root.querySelectorAll("*")]) {
      if (element instanceof SVGElement) continue;
      const own = [...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE)
        .map((node) => node.textContent)
        .join("")
        .trim();
      if (!own || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility !== "visible" || element.closest(":disabled, [aria-disabled='true']")) continue;
      const backdrop = backdropOf(element);
      const [r, g, b, a] = parse(style.color);
      const colour = over([r, g, b, a * opacityOf(element)], backdrop);
      results.push({ kind: "text", name: own.slice(0, 40), ratio: ratio(colour, backdrop) });
    }
  }
  for (const element of document.querySelectorAll(what.texts)) {
    if (element.getClientRects().length === 0 || !element.textContent.trim()) continue;
    const backdrop = backdropOf(element);
    const colour = over(parse(getComputedStyle(element).color), backdrop);
    results.push({ kind: "text", name: element.textContent.trim(), ratio: ratio(colour, backdrop) });
  }
  for (const input of document.querySelectorAll(what.switches)) {
    if (input.checked) continue;
    const track = input.nextElementSibling;
    if (!track || track.getClientRects().length === 0) continue;
    const outside = backdropOf(track.parentElement);
    const style = getComputedStyle(track);
    const shadow = style.boxShadow !== "none" ? parse(style.boxShadow) : null;
    const edge = shadow ? over(shadow, outside) : over(parse(style.backgroundColor) ?? [0, 0, 0, 0], outside);
    results.push({ kind: "switch", name: input.id || input.getAttribute("aria-label") || "switch", ratio: ratio(edge, outside) });
  }
  return results;
}

function checkContrast(results, label, expected) {
  for (const kind of Object.keys(expected)) {
    const count = results.filter((r) => r.kind === kind).length;
    assert(count >= expected[kind], `${label}: ${count} ${kind} elements measured, expected ${expected[kind]} or more`);
  }
  const faint = results.filter((r) => r.ratio < LEAST_CONTRAST);
  assert(
    faint.length === 0,
    `${label}: ${faint.length} of ${results.length} below ${LEAST_CONTRAST}:1: ${faint
      .map((r) => `${r.kind} "${r.name}" ${r.ratio.toFixed(2)}:1`)
      .join(", ")}`,
  );
}

const RADAR_HEADERS = ["price", "mcap", "tx", "liq", "holders", "top10", "dev", "socials"]
  .map((name) => `[data-testid="radar-row"] .${name}-col > :first-child`)
  .join(", ");

export async function pointerAndContrastChecks({ chromium, check, artifacts }) {
  let feed;
  let agent;
  let browser;
  try {
    feed = await startFeedFake({ tokens: TOKENS, tradesPerSecond: TRADES_PER_SECOND, seed: 7 });
    agent = await startAgent({ feed, configured: true, settings: [`HELIUS_RPC_URL=${feed.metadataUrl}`] });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
    const [width, height] = SIZES[1];
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto(agent.url);
    await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });
    // Views are switched without the pointer (a click would move it there).
    const show = (tooltip) =>
      page.evaluate((name) => document.querySelector(`button[aria-label="${name}"]`)?.click(), tooltip);
    const RADAR = "Real-time token discovery and tracking";
    const SETTINGS = "Configure application preferences";
    const TRADING = "Execute trades and manage positions";
    const LIVE_CHARTS = "Real-time token analysis and live charts";
    const BACKTESTING = "Test strategy parameters on the stored history";

    await check("radar: a pointer resting where the list appears holds nothing; moving over the list holds the order", async () => {
      await page.locator('[data-testid="radar-row"]').nth(TOKENS - 1).waitFor({ state: "attached", timeout: 90_000 });
      // The list leaves, the pointer comes to rest where its rows will be,
      // and the list is drawn again under it.
      await show(SETTINGS);
      await page.locator('[data-testid="radar-table"]').waitFor({ state: "detached", timeout: SHORT });
      const x = Math.round(width * 0.55);
      const y = Math.round(height * 0.55);
      await page.mouse.move(x, y);
      await show(RADAR);
      await page.locator('[data-testid="radar-row"]').nth(TOKENS - 1).waitFor({ state: "attached", timeout: SHORT });
      const under = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest('[data-testid="radar-table"]') !== null, [x, y]);
      assert(under, "the pointer does not rest over the list");
      const resting = await page.evaluate(watchResting, [RESORTS_SEEN, REST_LIMIT_MS]);
      assert(
        resting.changes > 0 && resting.resorted > 0,
        "the list never re-sorted while the pointer rested",
      );
      assert(resting.held === 0, `the order held for ${resting.held} frames under a pointer that never moved`);
      assert(resting.outOfOrder.length === 0, `rows out of score order under a resting pointer: ${resting.outOfOrder.join(", ")}`);
      // The trader moves the pointer over the list: now the order holds.
      await page.mouse.move(x + 6, y + 3, { steps: 3 });
      await page.waitForFunction(() => document.querySelector('[data-testid="radar-table"]')?.dataset.holding === "true", null, {
        timeout: SHORT,
      });
      await page.mouse.move(5, height - 5);
      await page.waitForFunction(() => document.querySelector('[data-testid="radar-table"]')?.dataset.holding === undefined, null, {
        timeout: SHORT,
      });
    });

    // Before any trade: the Trading view's empty state.
    await check("contrast: the Trading view's empty state stands 4.5:1 or more at every size", async () => {
      for (const [w, h] of SIZES) {
        await page.setViewportSize({ width: w, height: h });
        await show(TRADING);
        await page.getByTestId("trades-empty").waitFor({ state: "visible", timeout: SHORT });
        await page.evaluate(animationsSettled);
        const empty = await page.evaluate(measureContrast, { within: '[data-testid="trades-empty"]', texts: "none", switches: "none" });
        checkContrast(empty, `${w}×${h} trading empty state`, { text: 2 });
        await page.screenshot({ path: join(artifacts, `contrast-trading-empty-${w}x${h}.png`) });
      }
    });
    await show(RADAR);
    await page.locator('[data-testid="radar-row"]').first().waitFor({ state: "attached", timeout: SHORT });

    // The switch under test must be off, and the table needs a row to be drawn
    // with its headers: a manual trade, left alone by the sell engine.
    const global = (await invokeFromPage(page, "get_trading_configuration")).global_config;
    // A wide slippage: the agent refuses a page price further from its own
    // than the slippage setting, and the token may trade between the read and the open.
    await invokeFromPage(page, "update_global_trading_config", {
      config: { ...global, trading_enabled: false, slippage_percentage: 50 },
    });
    const mint = await page.locator('[data-testid="radar-row"]').first().getAttribute("data-mint");
    const token = await invokeFromPage(page, "get_token_data_by_mint", { mint });
    await invokeFromPage(page, "open_manual_trade", { trade: manualTrade(mint, token) });

    for (const [w, h] of SIZES) {
      const label = `${w}×${h}`;
      await check(`contrast at ${label}: column headers, switch states and switched-off switches stand 4.5:1 or more`, async () => {
        await page.setViewportSize({ width: w, height: h });
        await page.mouse.move(5, h - 5);
        await show(RADAR);
        await page.locator('[data-testid="radar-row"]').first().waitFor({ state: "visible", timeout: SHORT });
        checkContrast(await page.evaluate(measureContrast, { texts: RADAR_HEADERS, switches: "none" }), `${label} radar`, { text: 5 });
        await page.screenshot({ path: join(artifacts, `contrast-radar-${w}x${h}.png`) });

        await show(TRADING);
        await page.getByTestId("trades-dashboard").waitFor({ timeout: SHORT });
        await page.locator("#auto-trading-toggle").waitFor({ state: "attached", timeout: SHORT });
        await page.waitForFunction(() => document.querySelector("#auto-trading-toggle")?.checked === false, null, { timeout: SHORT });
        const trading = await page.evaluate(measureContrast, {
          texts: '[data-testid="trades-table"] [role="columnheader"], #auto-trading-toggle + * + *',
          switches: "#auto-trading-toggle",
        });
        checkContrast(trading, `${label} trading`, { text: 6, switch: 1 });
        await page.locator("#auto-trading-toggle + *").scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(artifacts, `contrast-trading-${w}x${h}.png`) });

        await page.getByTitle("Trading Configuration").click({ timeout: SHORT });
        const dialog = page.getByRole("dialog", { name: "Trading Configuration" });
        await dialog.waitFor({ timeout: SHORT });
        // The dialog opens before the configuration it shows has loaded: its
        // switches are drawn once it has.
        await page.waitForFunction(
          () => [...document.querySelectorAll('[role="dialog"] input[type="checkbox"]')].some(
            (input) => input.nextElementSibling?.getClientRects().length > 0,
          ),
          null,
          { timeout: SHORT },
        );
        const settings = await page.evaluate(measureContrast, { texts: "none", switches: '[role="dialog"] input[type="checkbox"]' });
        checkContrast(settings, `${label} trading settings`, { switch: 1 });
        await dialog.getByRole("button", { name: "Close" }).first().click({ timeout: SHORT });
        await dialog.waitFor({ state: "detached", timeout: SHORT });

        // Live Charts in live mode, with the token's metrics, card and trades drawn.
        await show(LIVE_CHARTS);
        // Without a token the page offers the radar's best: the first opens its chart.
        await page.locator(".top-token, .timeframe-btn.live-btn").first().waitFor({ state: "visible", timeout: SHORT });
        await page.evaluate(() => document.querySelector(".top-token")?.click());
        await chooseChartMode(page, "live", SHORT);
        await page.locator(".timeframe-btn.live-btn.active").waitFor({ state: "visible", timeout: SHORT });
        await page.locator('[data-testid="live-transactions"] .transaction-item').first().waitFor({ state: "visible", timeout: SHORT });
        await page.evaluate(animationsSettled);
        const charts = await page.evaluate(measureContrast, { within: "main", texts: "none", switches: "none" });
        checkContrast(charts, `${label} live charts`, { text: 30 });
        await page.screenshot({ path: join(artifacts, `contrast-live-charts-${w}x${h}.png`) });

        await show(BACKTESTING);
        await page.getByRole("region", { name: "Strategy Parameters" }).waitFor({ state: "visible", timeout: SHORT });
        await page.evaluate(animationsSettled);
        const backtesting = await page.evaluate(measureContrast, { within: "main", texts: "none", switches: "none" });
        checkContrast(backtesting, `${label} backtesting`, { text: 10 });
        await page.screenshot({ path: join(artifacts, `contrast-backtesting-${w}x${h}.png`) });
      });
    }
  } catch (error) {
    await check("pointer and contrast: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent, fakes: [feed] });
  }
}
