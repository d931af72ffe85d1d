// Browser check of the radar's Buy on a real agent in simulation: a click on
// a token's Buy opens a trade that the agent's own get_open_trades lists
// (the id with the simulation prefix, the mode, the mint clicked), the page
// confirms it in a toast with the configured amount, and raises no alert.
//
//   import { manualBuyChecks } from "./manual_buy.mjs";
//   await manualBuyChecks({ chromium, check, artifacts });
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, endSession, invokeFromPage } from "./page.mjs";

const TOKENS = 8;
const TRADES_PER_SECOND = 10;

export async function manualBuyChecks({ chromium, check, artifacts }) {
  let feed;
  let agent;
  let browser;
  try {
    feed = await startFeedFake({ tokens: TOKENS, tradesPerSecond: TRADES_PER_SECOND, seed: 31 });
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

    await check("manual buy: the radar's Buy opens a trade that get_open_trades lists", async () => {
      const button = page.locator('[data-testid="radar-row"] .buy-button').first();
      try {
        // A loaded machine can keep the agent's start-up busy for a while.
        await button.waitFor({ state: "visible", timeout: 90_000 });
      } catch (error) {
        await page.screenshot({ path: join(artifacts, "manual-buy-radar.png") });
        throw error;
      }
      const mint = await button.evaluate((b) => b.closest('[data-testid="radar-row"]').getAttribute("data-mint"));
      // A wide slippage: the agent refuses a page price further from its own
      // than the slippage setting, and on a busy machine the radar's row may
      // show a price a few trades old; this check is of the buy's path.
      const global = (await invokeFromPage(page, "get_trading_configuration")).global_config;
      await invokeFromPage(page, "update_global_trading_config", { config: { ...global, slippage_percentage: 50 } });
      const before = await invokeFromPage(page, "get_open_trades");
      assert(Array.isArray(before) && before.length === 0, `open trades before the click: ${JSON.stringify(before)}`);
      // The rows re-sort as trades arrive: click the Buy of the row read above,
      // not whichever row is first by then.
      await page.locator(`[data-testid="radar-row"][data-mint="${mint}"] .buy-button`).click();
      // The confirmation is drawn at once, before the toast goes again.
      const amount = await invokeFromPage(page, "get_trading_configuration").then((c) => c?.global_config?.buy_amount_sol);
      const confirmation = page.getByRole("status").filter({ hasText: /^✅ Bought .+ for [0-9.]+ SOL \(simulation\)$/ });
      try {
        await confirmation.first().waitFor({ state: "visible", timeout: 30_000 });
      } catch (error) {
        const shownNow = await page.getByRole("status").allInnerTexts();
        throw new Error(`${error.message}\nthe page's status lines: ${JSON.stringify(shownNow)}`);
      }
      const shown = await confirmation.first().innerText();
      assert(shown.includes(`for ${amount} SOL`), `the toast reads "${shown}"`);
      let trades = [];
      const deadline = Date.now() + 30_000;
      while (Date.now() < deadline) {
        trades = await invokeFromPage(page, "get_open_trades");
        if (trades.length > 0 || alerts.length > 0) break;
        await page.waitForTimeout(250);
      }
      assert(alerts.length === 0, `the page alerted: ${alerts.join(" | ")}`);
      assert(trades.length === 1, `open trades after the click: ${JSON.stringify(trades)}`);
      const [trade] = trades;
      assert(trade.mint === mint, `the trade's mint ${trade.mint} is not the clicked ${mint}`);
      assert(/^sim-[A-Za-z0-9_-]+$/.test(trade.id), `the trade's id reads "${trade.id}"`);
      assert(trade.mode === "simulation", `the trade's mode reads "${trade.mode}"`);
      assert(trade.status === "open", `the trade's status reads "${trade.status}"`);
    });
  } catch (error) {
    await check("manual buy: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent, fakes: [feed] });
  }
}
