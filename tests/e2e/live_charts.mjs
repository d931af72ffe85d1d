// Browser checks of the Live Charts view on a real agent in simulation, fed
// by the loopback market: a radar row opens the token's page; in live mode
// the chart's points grow as the fake's trades arrive; OHLCV at 1m shows the
// agent's candles; the manual trade form's Buy puts a "B" marker on the
// chart and a position summary under the header, and Sell All closes the
// position. Screenshots of both modes and of the token panels.
//
//   import { liveChartsChecks } from "./live_charts.mjs";
//   await liveChartsChecks({ chromium, check, artifacts });
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, endSession, invokeFromPage } from "./page.mjs";

const TOKENS = 4;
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

// Turns the LIVE/OHLCV switch to `mode` unless it is there already.
async function switchTo(page, mode) {
  const ohlcv = await page.locator("#chart-mode-switch").isChecked();
  if (ohlcv !== (mode === "ohlcv")) await page.locator(".switch-label").click();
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
      await switchTo(page, "live");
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
      await switchTo(page, "ohlcv");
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
  } catch (error) {
    await check("live charts: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent, fakes: [feed] });
  }
}
