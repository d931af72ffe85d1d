// Browser checks of the Live Charts view on a real agent in simulation, fed
// by the loopback market: a radar row opens the token's page; in live mode
// the chart's points grow as the fake's trades arrive; OHLCV at 1m shows the
// agent's candles; the manual trade form's Buy puts a "B" marker on the
// chart and a position summary under the header, and Sell All closes the
// position. Screenshots of both modes and of the token panels.
//
//   import { liveChartsChecks } from "./live_charts.mjs";
//   await liveChartsChecks({ chromium, check, artifacts });
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startAgent, startFeedFake, storedTradesSql } from "./agent.mjs";
import { assert, chooseChartMode, endSession, invokeFromPage } from "./page.mjs";

const TOKENS = 4;
// The narrowest bar the live series is fitted to (the kit draws every point in view in every frame).
const LIVE_NARROWEST_BAR = 1.5;
const TRADES_PER_SECOND = 20;

// The chart's information bar: its point count, timeframe and mode ("" parts before it shows).
function readInfo(page) {
  return page.evaluate(() => {
    const parts = [...(document.querySelector(".chart-info-bar")?.querySelectorAll("span") ?? [])].map((s) => s.textContent);
    const chart = document.querySelector('[data-testid="live-chart"]');
    return {
      points: Number.parseInt(parts[0] ?? "0", 10) || 0,
      timeframe: parts[1] ?? "",
      mode: parts[2] ?? "",
      chartMode: chart?.getAttribute("data-mode") ?? "",
      canvases: chart?.querySelectorAll("canvas").length ?? 0,
      markers: chart?.getAttribute("data-markers") ?? "",
    };
  });
}

// Reads the information bar until `test(info, arg)` holds; fails with the last reading after `timeout` ms.
async function infoIs(page, test, arg, timeout) {
  const deadline = Date.now() + timeout;
  let info = await readInfo(page);
  while (!test(info, arg)) {
    if (Date.now() > deadline) throw new Error(`the chart never got there: ${JSON.stringify(info)}`);
    await page.waitForTimeout(100);
    info = await readInfo(page);
  }
  return info;
}

// The page sizes every view must fit.
const SIZES = [
  { width: 1200, height: 700 },
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
];

// Runs in the page before its scripts: remembers the texts drawn on each
// canvas since it was last cleared, so a check can read what a chart wrote.
function recordCanvasTexts() {
  const texts = new WeakMap();
  window.__canvasTexts = (canvas) => texts.get(canvas) ?? [];
  const proto = CanvasRenderingContext2D.prototype;
  const fillText = proto.fillText;
  proto.fillText = function (text, ...rest) {
    const list = texts.get(this.canvas) ?? [];
    list.push(String(text));
    texts.set(this.canvas, list);
    return fillText.call(this, text, ...rest);
  };
  const clearRect = proto.clearRect;
  proto.clearRect = function (...args) {
    texts.set(this.canvas, []);
    return clearRect.apply(this, args);
  };
}

// What the chart shows (the kit's visible range, bar space and price pane
// width, as the chart writes them on its box).
function readView(page) {
  return page.evaluate(() => JSON.parse(document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-view") ?? "null"));
}

// Runs in the page: the legend the kit drew at the price pane's top (its
// overlay canvas: the rows from the top with ink at the left edge, where
// every legend row starts) and the drawn data under it on the pane's main
// canvas (anything but the background and the grid's #2a2a2a).
function legendOverlap() {
  const [main, overlay] = document.querySelectorAll('[data-testid="live-chart"] canvas');
  const pixels = (canvas) => canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  const top = pixels(overlay);
  const width = overlay.width;
  const inked = (y, from, to) => {
    for (let x = from; x < to; x += 1) if (top[(y * width + x) * 4 + 3] > 0) return true;
    return false;
  };
  let bottom = 0;
  let blank = 0;
  for (let y = 0; y < overlay.height; y += 1) {
    if (inked(y, 0, 48)) {
      bottom = y + 1;
      blank = 0;
    } else if (bottom > 0 && (blank += 1) > 16) break;
  }
  let right = 0;
  for (let y = 0; y < bottom; y += 1) for (let x = width - 1; x > right; x -= 1) if (top[(y * width + x) * 4 + 3] > 0) right = x;
  const drawn = pixels(main);
  let covered = 0;
  for (let y = 0; y < bottom; y += 1) {
    for (let x = 0; x <= right; x += 1) {
      const i = (y * main.width + x) * 4;
      const [r, g, b, a] = [drawn[i], drawn[i + 1], drawn[i + 2], drawn[i + 3]];
      const grid = Math.abs(r - 0x2a) < 12 && Math.abs(g - 0x2a) < 12 && Math.abs(b - 0x2a) < 12;
      if (a > 0 && !grid) covered += 1;
    }
  }
  // Where the chart says its highest shown price lies (CSS pixels from the pane's top).
  const view = JSON.parse(document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-view") ?? "null");
  const ratio = overlay.width / overlay.clientWidth;
  return { legend: { bottom, right }, covered, highest: view?.highestY == null ? null : view.highestY * ratio };
}

// The legend's overlap once the chart has settled: the room above the
// prices follows the legend's rows within a second of their change. Clear
// when no drawn pixel of the prices lies under the legend's box and the
// highest shown price (the kit's own geometry) lies below it.
const clearOfLegend = (found) => found.covered === 0 && found.highest !== null && found.highest > found.legend.bottom;
async function settledLegend(page) {
  let found = await page.evaluate(legendOverlap);
  for (let i = 0; i < 15 && !clearOfLegend(found); i += 1) {
    await page.waitForTimeout(200);
    found = await page.evaluate(legendOverlap);
  }
  return found;
}

// Asserts the settled legend keeps clear of the prices (`what` names them).
async function assertClearOfLegend(page, what) {
  const found = await settledLegend(page);
  assert(found.legend.bottom > 0, "no legend drawn at the price pane's top");
  assert(found.covered === 0, `${found.covered} drawn pixels of ${what} lie under the legend (${JSON.stringify(found.legend)})`);
  assert(
    found.highest !== null && found.highest > found.legend.bottom,
    `the highest price is drawn at ${found.highest} px, above the legend's bottom at ${found.legend.bottom} px`,
  );
}

// Runs in the page: the texts each canvas of the chart shows now.
function chartTexts() {
  return [...document.querySelectorAll('[data-testid="live-chart"] canvas')].map((canvas) => window.__canvasTexts(canvas));
}

// A pane's title and the value drawn right after it.
function titledValue(texts, title) {
  for (const list of texts) {
    const at = list.indexOf(title);
    if (at >= 0) return list[at + 1] ?? "";
  }
  return null;
}

// Waits until the chart's loader has handed the kit a series of `mint` with points.
function chartDraws(page, mint) {
  return page.waitForFunction(
    (wanted) => {
      const chart = document.querySelector('[data-testid="live-chart"]');
      const [, count] = (chart?.getAttribute("data-drawn") ?? ":0").split(":");
      return chart?.getAttribute("data-drawn-mint") === wanted && Number(count) > 0;
    },
    mint,
    { timeout: 15_000 },
  );
}


export async function liveChartsChecks({ chromium, check, artifacts }) {
  let feed;
  let agent;
  let browser;
  try {
    feed = await startFeedFake({ tokens: TOKENS, tradesPerSecond: TRADES_PER_SECOND, seed: 41 });
    agent = await startAgent({ feed, configured: true, settings: [`HELIUS_RPC_URL=${feed.metadataUrl}`] });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    const alerts = [];
    page.on("dialog", (dialog) => {
      alerts.push(dialog.message());
      void dialog.dismiss();
    });
    await page.addInitScript(recordCanvasTexts);
    await page.goto(agent.url);

    let mint = "";
    await check("live charts: a radar row opens the token's page with its chart", async () => {
      const row = page.locator('[data-testid="radar-row"]').first();
      try {
        // A loaded machine can keep the agent's start-up busy for a while.
        await row.waitFor({ state: "visible", timeout: 90_000 });
      } catch (error) {
        await page.screenshot({ path: join(artifacts, "live-charts-radar.png") });
        throw error;
      }
      // The pointer resting on the list holds its order; the row under it is
      // then the one clicked, whatever the live scores did meanwhile.
      await row.hover();
      mint = await row.getAttribute("data-mint");
      await page.locator(`[data-testid="radar-row"][data-mint="${mint}"]`).click({ position: { x: 40, y: 10 } });
      await page.getByRole("heading", { level: 2, name: "Token Analysis" }).waitFor({ timeout: 10_000 });
      await page.locator('[data-testid="live-chart"] canvas').first().waitFor({ timeout: 10_000 });
      // The page is that row's token.
      await chartDraws(page, mint);
      const height = await page.locator('[data-testid="live-chart"]').evaluate((box) => box.clientHeight);
      assert(height >= 400, `the chart is ${height} px high`);
      // The metrics header above the chart, the token card and the MACD card
      // below it, the transaction list beside it.
      const panels = [
        ".chart-section .token-metrics-header-fusion",
        ".ai-token-section .live-token-ai-container > *",
        ".macd-section > *",
        ".analysis-layout .live-transactions-section",
      ];
      for (const panel of panels) assert((await page.locator(panel).count()) >= 1, `no ${panel} on the page`);
    });
    if (!mint) return;

    await check("live charts: in live mode the points grow as the fake's trades arrive", async () => {
      await chooseChartMode(page, "live");
      await infoIs(page, (info) => info.chartMode === "live" && info.mode === "LIVE" && info.points > 0, null, 15_000);
      const first = await readInfo(page);
      const stored = await invokeFromPage(page, "get_recent_transactions_by_mint", { mint, limit: 10000, sortOrder: "desc" });
      assert(first.points > 0 && first.points <= stored.length + 10, `${first.points} points for ${stored.length} stored trades`);
      // The points of the coming seconds: one per second with trades.
      await infoIs(page, (info, before) => info.points > before, first.points, 20_000);
      assert((await page.locator(".timeframe-btn.live-btn.active").count()) === 1, "LIVE is not active in live mode");
      await page.screenshot({ path: join(artifacts, "live-charts-live.png") });
    });

    await check("live charts: OHLCV at 1m shows the agent's candles", async () => {
      await chooseChartMode(page, "ohlcv");
      await infoIs(page, (info) => info.chartMode === "ohlcv", null, 10_000);
      const answered = page.waitForResponse(
        (r) => r.url().endsWith("/ipc/get_chart_data") && JSON.parse(r.request().postData() ?? "{}").timeframe === "1m",
        { timeout: 15_000 },
      );
      await page.locator(".timeframe-btn", { hasText: /^1m$/ }).click();
      await answered;
      const answer = await invokeFromPage(page, "get_chart_data", { mint, timeframe: "1m", limit: 10000 });
      assert(answer.data.length > 0, "the agent has no 1m candle of the token");
      // Until the new candles are drawn the bar shows the previous timeframe's;
      // a minute may turn between the page's load and this one.
      await infoIs(
        page,
        (info, count) => info.mode === "OHLCV" && info.timeframe === "1m" && Math.abs(info.points - count) <= 1,
        answer.data.length,
        15_000,
      );
      assert((await readInfo(page)).canvases > 0, "the chart drew no canvas");
      await page.screenshot({ path: join(artifacts, "live-charts-ohlcv.png") });
    });

    await check("live charts: the token panels", async () => {
      // The header, the card and the MACD card follow the token; the list shows its stored trades.
      for (const id of ["token-metrics", "token-card", "macd-card", "live-transactions"]) {
        await page.getByTestId(id).waitFor({ timeout: 10_000 });
      }
      await page.locator(".transaction-item").first().waitFor({ timeout: 10_000 });
      await page.locator(".ai-token-section").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(artifacts, "live-charts-panels.png"), fullPage: true });
    });

    // The manual trade form lives in the token metrics header.
    await check("live charts: Buy adds a B marker and a position summary", async () => {
      // A wide slippage: the agent refuses a page price further from its own
      // than the slippage setting, and on a busy machine the form's price may
      // be a few trades old; this check is of the markers and the summary.
      const global = (await invokeFromPage(page, "get_trading_configuration")).global_config;
      await invokeFromPage(page, "update_global_trading_config", { config: { ...global, slippage_percentage: 50 } });
      await page.locator(".manual-trading-panel .buy-btn:not(.disabled)").waitFor({ timeout: 15_000 });
      await page.locator(".manual-trading-panel .buy-btn").click();
      await page.locator(".position-stats").waitFor({ timeout: 20_000 });
      assert(alerts.length === 0, `the page alerted: ${alerts.join(" | ")}`);
      const open = await invokeFromPage(page, "get_open_trades_for_token", { mint });
      assert(open.length === 1 && open[0].status === "open", `open trades of the token: ${JSON.stringify(open)}`);
      const stats = await page.locator(".position-stats").innerText();
      assert(/Trades\s*1/i.test(stats) && /SOL/.test(stats), `position summary reads "${stats}"`);
      await infoIs(page, (info) => info.markers.includes("B"), null, 10_000);
      await page.screenshot({ path: join(artifacts, "live-charts-bought.png") });
    });

    await check("live charts: Sell All closes the position", async () => {
      // The loopback market moves several percent a second, and the price the
      // page sends with Sell All may trail the agent's by more than the default
      // 1 % slippage under a loaded machine: that refusal has its own checks.
      const global = (await invokeFromPage(page, "get_trading_configuration")).global_config;
      await invokeFromPage(page, "update_global_trading_config", { config: { ...global, slippage_percentage: 50 } });
      await page.locator(".manual-trading-panel .sell-btn").click();
      await page.locator(".position-stats").waitFor({ state: "detached", timeout: 20_000 });
      const open = await invokeFromPage(page, "get_open_trades_for_token", { mint });
      assert(open.length === 0, `open trades after Sell All: ${JSON.stringify(open)}`);
      const trades = await invokeFromPage(page, "get_trades_by_mint", { mint });
      assert(trades.some((t) => t.status === "closed"), `no closed trade of the token: ${JSON.stringify(trades)}`);
      await infoIs(page, (info) => info.markers.includes("S"), null, 10_000);
    });

    for (const size of SIZES) {
      const label = `${size.width}x${size.height}`;
      await page.setViewportSize(size);
      let picked = "";
      await check(`live charts at ${label}: without a token the page lists the radar's top tokens, and a pick opens its chart`, async () => {
        await page.getByRole("button", { name: "Back to Dashboard" }).click();
        await page.locator('[data-testid="radar-row"]').first().waitFor({ timeout: 10_000 });
        const radar = await page.locator('[data-testid="radar-row"]').evaluateAll((rows) => rows.map((r) => r.getAttribute("data-mint")));
        await page.getByRole("button", { name: "Real-time token analysis and live charts" }).click();
        await page.locator(".no-token-selected").waitFor({ timeout: 10_000 });
        const picks = page.locator(".top-token");
        await picks.first().waitFor({ timeout: 10_000 });
        const offered = await picks.evaluateAll((buttons) => buttons.map((b) => b.getAttribute("data-mint")));
        assert(offered.length >= 1 && offered.length <= 8, `${offered.length} tokens offered`);
        assert(offered.every((m) => radar.includes(m)), `tokens offered ${offered.join(", ")} are not all on the radar (${radar.join(", ")})`);
        await page.screenshot({ path: join(artifacts, `live-charts-empty-${label}.png`) });
        // The list follows the radar live: the pick is clicked by its mint, wherever it is by then.
        picked = offered[0];
        // Older trades of the token, so its 1-minute series spans the better part of an hour.
        execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], { input: storedTradesSql(picked, 600, Date.now(), 5000) });
        await page.locator(`.top-token[data-mint="${picked}"]`).click();
        await page.locator('[data-testid="live-chart"] canvas').first().waitFor({ timeout: 10_000 });
        assert((await page.locator(".no-token-selected").count()) === 0, "the page still has no token");
        // The chart draws the picked token's series.
        await chartDraws(page, picked);
        const trades = await invokeFromPage(page, "get_open_trades_for_token", { mint: picked });
        assert(Array.isArray(trades), "the picked token's page does not answer");
      });
      if (!picked) continue;

      await check(`live charts at ${label}: a 1-minute series fills the price pane on load, clear of the legend`, async () => {
        await chooseChartMode(page, "ohlcv");
        await infoIs(page, (info) => info.chartMode === "ohlcv", null, 10_000);
        await page.locator(".timeframe-btn", { hasText: /^1m$/ }).click();
        await page.mouse.move(0, 0);
        // The agent's 1-minute candles of the token (a minute may turn while
        // the page loads them). The bar and the chart go on showing the former
        // timeframe's series until the new one is loaded, and that series can
        // be as long in both: the chart is read once it holds these candles,
        // as its box says after the fit has settled.
        const answer = await invokeFromPage(page, "get_chart_data", { mint: picked, timeframe: "1m", limit: 10000 });
        const candles = answer.data.length;
        assert(candles >= 30, `only ${candles} 1-minute candles`);
        await page
          .waitForFunction(
            (count) => {
              const view = JSON.parse(document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-view") ?? "null");
              const points = Number.parseInt(document.querySelector(".chart-info-bar span")?.textContent ?? "0", 10);
              return view !== null && Math.abs(view.count - count) <= 1 && Math.abs(points - count) <= 1;
            },
            candles,
            { timeout: 20_000 },
          )
          .catch(async () => {
            throw new Error(`the chart shows ${JSON.stringify(await readView(page))} and the bar ${JSON.stringify(await readInfo(page))} for ${candles} candles`);
          });
        const [view, shown] = [await readView(page), await readInfo(page)];
        assert(shown.mode === "OHLCV" && shown.timeframe === "1m", `the bar reads ${JSON.stringify(shown)}`);
        // Every loaded candle is in view, the newest at the right.
        assert(view.to === view.count && view.from === 0, `the candles in view are not the whole series: ${JSON.stringify(view)}`);
        await assertClearOfLegend(page, "the prices");
        await page.screenshot({ path: join(artifacts, `live-charts-ohlcv-${label}.png`) });
      });

      await check(`live charts at ${label}: the Score and RSI panes are titled by name and show values`, async () => {
        await page.mouse.move(0, 0);
        const texts = await page.evaluate(chartTexts);
        const all = texts.flat();
        const internal = all.filter((t) => /comprehensiveScore|customRsi/.test(t));
        assert(internal.length === 0, `the chart shows internal names: ${internal.join(", ")}`);
        for (const title of ["Score", "RSI(14)"]) {
          const value = titledValue(texts, title);
          assert(value !== null, `no "${title}" pane title drawn`);
          assert(/^\d+(\.\d)?$/.test(value), `the "${title}" pane shows "${value}"`);
        }
      });

      await check(`live charts at ${label}: in live mode the price line keeps clear of the legend`, async () => {
        await chooseChartMode(page, "live");
        await infoIs(page, (info) => info.chartMode === "live" && info.mode === "LIVE" && info.points > 0, null, 15_000);
        await page.mouse.move(0, 0);
        await assertClearOfLegend(page, "the price line");
        // The newest point is at the right, and the live series is in view
        // whole when it fits at the narrowest live bar; a longer one fills
        // the pane with its newest points at that bar.
        const view = await readView(page);
        assert(view && view.to === view.count, `the newest point is out of view: ${JSON.stringify(view)}`);
        const fits = view.count * LIVE_NARROWEST_BAR <= view.width - 80;
        if (fits) assert(view.from === 0, `the live series fits but is not in view whole: ${JSON.stringify(view)}`);
        else {
          assert(Math.abs(view.barSpace - LIVE_NARROWEST_BAR) < 1e-9, `a long live series at a bar of ${view.barSpace}: ${JSON.stringify(view)}`);
          assert((view.to - view.from) * view.barSpace >= view.width - 80 - 2 * view.barSpace, `the live points do not fill the pane: ${JSON.stringify(view)}`);
        }
        await page.screenshot({ path: join(artifacts, `live-charts-live-${label}.png`) });
      });
    }
  } catch (error) {
    await check("live charts: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent, fakes: [feed] });
  }
}
