// Browser checks of the Analytics view against the real agent in simulation,
// set up already: three simulated trades are opened and closed through the
// agent's own commands (open_manual_trade, close_trade_by_id), as the page's
// buttons do, and the page shows them in the balance cards and as coloured
// segments of the portfolio chart; hovering a point shows its tooltip; a
// trade left open shows as the agent's "Locked in Trades".
// Screenshots of the panel with its details open and of the chart with a
// tooltip.
//
//   import { analyticsViewChecks } from "./analytics_view.mjs";
//   await analyticsViewChecks({ chromium, check, artifacts });
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startAgent } from "./agent.mjs";
import { assert, endSession, invokeFromPage } from "./page.mjs";

// Three trades of 0.5 SOL bought at 0.001 (500 tokens in simulation), each
// open for 15 minutes and closed an hour after the one before: a win, a loss
// and one whose net P&L (after the fees the agent books at the buy) is 0.0004
// SOL, less than a thousandth (a neutral, blue segment, though the agent
// counts its tiny profit as a win).
const HOUR = 3_600_000;
const HELD = 15 * 60_000;
const AMOUNT = 0.5;
const BUY_PRICE = 0.001;
const FLAT_NET_PNL = 0.0004;
const SALE_FLAT_FEES = 0.00005 + 0.000005;
function tradesToClose(now) {
  return [
    { id: "e2e-win-0001", symbol: "WINR", name: "Winner Token", sellPrice: () => 0.0015, close: now - 3 * HOUR },
    { id: "e2e-loss-0002", symbol: "LOSR", name: "Loser Token", sellPrice: () => 0.0008, close: now - 2 * HOUR },
    {
      id: "e2e-flat-0003",
      symbol: "FLAT",
      name: "Flat Token",
      // A simulated close sells as an automatic exit: 5 % more slippage than
      // the setting, then 0.5 % of what the sale brings and the two flat fees.
      sellPrice: (open, slippage) =>
        (AMOUNT + open.total_fees_sol + SALE_FLAT_FEES + FLAT_NET_PNL) /
        (0.995 * (1 - (slippage + 5) / 100) * open.remaining_token_amount),
      close: now - HOUR,
    },
  ];
}

// A feed trade of `mint` at `price`, the newest the agent has stored: the
// tokens here are not in the feed, so this is the price the agent books.
function storeFeedTrade(agent, mint, price, at) {
  execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], {
    input: `.timeout 5000
INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount, sol_amount,
  v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, pool, timestamp, comprehensive_score)
VALUES ('E2e${mint.slice(0, 12)}${at}', '${mint}', 'StoredTrader11111111111111111111111111111', 'buy', 1000.0, 0.01,
  0, 0, ${price}, 30.0, 'pump', ${at}, 40.0);
`,
  });
}

// Opens the trade as the page's manual buy does, then closes it at its price
// (chosen from the open trade as the agent stored it) as the page's close
// button does; the agent gives simulated ids their "sim-" prefix. The agent
// books its own prices (the token's newest stored trade, put there first)
// and dates the close by its clock: the trade's dates are then laid back to
// `close` by SQL, so that the history has its shape.
async function openAndClose(page, agent, { id, symbol, name, sellPrice, close }) {
  const mint = `Mint${symbol}1111111111111111111111111111`;
  storeFeedTrade(agent, mint, BUY_PRICE, Date.now() - 2000);
  const trade = {
    id,
    mint,
    symbol,
    name,
    amountSOL: AMOUNT,
    buyPrice: BUY_PRICE,
    openDate: close - HELD,
    status: "open",
    mode: "simulation",
    maxChangePct: 0,
  };
  await invokeFromPage(page, "open_manual_trade", { trade });
  const open = (await invokeFromPage(page, "get_open_trades")).find((t) => t.id === `sim-${id}`);
  assert(open, `sim-${id} is not among the open trades`);
  const config = (await invokeFromPage(page, "get_trading_configuration")).global_config;
  const price = sellPrice(open, config.slippage_percentage);
  storeFeedTrade(agent, mint, price, Date.now() - 1000);
  const closed = await invokeFromPage(page, "close_trade_by_id", { id: open.id, sellPrice: price, timestamp: close });
  assert(closed === 1, `close_trade_by_id ${open.id} answered ${JSON.stringify(closed)}`);
  execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], {
    input: `.timeout 5000
UPDATE trades SET open_date = ${close - HELD}, close_date = ${close} WHERE id = '${open.id}';
`,
  });
}

// The chart's segments and markers as its box lists them: the colour of every
// segment, and the pixel place and colour of every marker.
function readChart(page) {
  return page.evaluate(() => {
    const box = document.querySelector('[data-testid="portfolio-chart"]');
    if (!box?.dataset.points) return null;
    return {
      segments: box.dataset.segmentColours.split(","),
      points: JSON.parse(box.dataset.points).map(([x, y, colour]) => ({ at: [x, y], colour })),
    };
  });
}

// `count` more closed simulated trades, a minute apart and ending an hour
// ago, alternately won and lost, written to the agent's database by SQLite.
function longHistorySql(count, now) {
  return `.timeout 5000
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date, close_date, status, mode,
                    pnl, realized_pnl, net_pnl, total_sold_sol, close_reason)
SELECT printf('e2e-long-%04d', i), printf('LongMint%04d11111111111111111111111111', i), printf('L%03d', i),
       printf('Long Token %d', i), 0.1, 0.001, 0.001, ${now} - (${count} - i) * 60000 - 3630000,
       ${now} - (${count} - i) * 60000 - 3600000, 'closed', 'simulation',
       CASE i % 2 WHEN 0 THEN 0.01 ELSE -0.008 END, CASE i % 2 WHEN 0 THEN 0.01 ELSE -0.008 END,
       CASE i % 2 WHEN 0 THEN 0.01 ELSE -0.008 END, 0.1, 'take_profit'
FROM n;
`;
}

export async function analyticsViewChecks({ chromium, check, artifacts }) {
  let agent;
  let browser;
  try {
    agent = await startAgent({ configured: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--no-first-run"] });
    const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(agent.url);
    await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });
    await page.locator("nav button", { hasText: "Analytics" }).waitFor({ timeout: 30_000 });

    await check("analytics: trades opened and closed through commands show in the balance cards", async () => {
      for (const trade of tradesToClose(Date.now())) await openAndClose(page, agent, trade);
      const closed = await invokeFromPage(page, "get_closed_trades_paginated", { page: 0, pageSize: 10 });
      const net = Object.fromEntries(closed.map((t) => [t.symbol, t.net_pnl]));
      assert(
        net.WINR > 0.001 && net.LOSR < -0.001 && Math.abs(net.FLAT - FLAT_NET_PNL) < 1e-9,
        `closed trades' net P&L ${JSON.stringify(net)}`,
      );
      await page.locator("nav button", { hasText: "Analytics" }).click();
      await page.getByRole("heading", { level: 2, name: "Trading Analytics" }).waitFor({ timeout: 10_000 });
      const performance = page.getByTestId("metric-Trading Performance");
      await performance.getByText("2W / 1L • 3 total trades").waitFor({ timeout: 15_000 });
      await page.getByTestId("metric-Active Positions").getByText(/^3 closed •/).waitFor({ timeout: 15_000 });
      await page.getByRole("button", { name: "More Details" }).click();
      await page.getByTestId("balance-details").waitFor();
      await page.getByTestId("balance-analytics").screenshot({ path: join(artifacts, "analytics-panel-details.png") });
    });

    await check("analytics: the portfolio chart draws a green, a red and a blue step", async () => {
      await page.getByTestId("portfolio-chart").locator("canvas").first().waitFor({ timeout: 15_000 });
      await page.waitForFunction(() => document.querySelector('[data-testid="portfolio-chart"]')?.dataset.points, null, { timeout: 5_000 });
      const chart = await readChart(page);
      const colours = chart.segments;
      assert(
        colours.includes("#10B981") && colours.includes("#EF4444") && colours.at(-1) === "#3B82F6",
        `segments ${colours.join(", ")}`,
      );
      // The figures under it: the curve starts at the mode's starting balance
      // and ends at it plus every closed trade's net P&L, as the agent counts them.
      const stats = await invokeFromPage(page, "get_unified_stats");
      const closed = await invokeFromPage(page, "get_closed_trades_paginated", { page: 0, pageSize: 10 });
      const lamports = (sol) => Math.round(sol * 1e9);
      const net = closed.reduce((sum, t) => sum + lamports(t.net_pnl), 0);
      const figure = (label) =>
        page.evaluate((text) => {
          const span = [...document.querySelectorAll("span")].find((e) => e.textContent === text);
          return span?.nextElementSibling?.textContent ?? null;
        }, label);
      // Nine decimals drawn: within a lamport of the agent's figures.
      const drawn = async (label) => lamports(Number((await figure(label))?.replace(/ SOL$/, "")));
      const starting = lamports(stats.initial_balance_sol);
      const [start, end] = [await drawn("Starting Value"), await drawn("Current Value")];
      assert(
        Math.abs(start - starting) <= 1 && Math.abs(end - (starting + net)) <= 1,
        `Starting Value ${start}, Current Value ${end} lamports; the agent's ${starting} and ${starting + net}`,
      );
    });

    await check("analytics: hovering a point shows its tooltip", async () => {
      await page.getByTestId("portfolio-chart").scrollIntoViewIfNeeded();
      const chart = await readChart(page);
      const loss = chart.points.find((p) => p.colour === "#EF4444");
      assert(loss, `no red point: ${JSON.stringify(chart.points)}`);
      const box = await page.getByTestId("portfolio-chart").boundingBox();
      await page.mouse.move(box.x + loss.at[0], box.y + loss.at[1]);
      const tooltip = page.getByTestId("portfolio-tooltip");
      await tooltip.waitFor({ timeout: 5_000 });
      const text = await tooltip.textContent();
      // A close by id is the user's own: its reason is the agent's fixed text.
      assert(text.includes("LOSR") && text.includes("👤 Manual Close (User Action)") && text.includes("Duration: 15m"), `tooltip: ${text}`);
      await page.screenshot({ path: join(artifacts, "analytics-chart-tooltip.png"), fullPage: true });
    });

    await check("analytics: a long history is drawn, and hovering one of its markers shows its tooltip and hover look", async () => {
      execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], { input: longHistorySql(300, Date.now()) });
      await page.locator("nav button", { hasText: "Trading" }).click();
      await page.locator("nav button", { hasText: "Analytics" }).click();
      const chart = page.getByTestId("portfolio-chart");
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="portfolio-chart"]')?.dataset.drawnSegments) > 300, null, {
        timeout: 15_000,
      });
      await chart.scrollIntoViewIfNeeded();
      assert(await chart.isVisible(), "the chart's box is not visible");
      const layers = () => chart.locator("canvas").count();
      const before = await layers();
      const box = await chart.boundingBox();
      const tooltip = page.getByTestId("portfolio-tooltip");
      let shown = false;
      for (let y = 35; y < 360 && !shown; y += 3) {
        await page.mouse.move(box.x + box.width * 0.5, box.y + y);
        shown = await tooltip.isVisible();
      }
      assert(shown, "no tooltip along the middle of the chart");
      assert((await tooltip.textContent()).includes("Long Token"), `tooltip: ${await tooltip.textContent()}`);
      assert((await layers()) === before + 1, `canvas layers ${before} before the hover, ${await layers()} after`);
      await page.screenshot({ path: join(artifacts, "analytics-long-history-hover.png"), fullPage: true });
      // A trade closed now is drawn as the long history's newest step.
      const segments = await page.evaluate(() => Number(document.querySelector('[data-testid="portfolio-chart"]')?.dataset.drawnSegments));
      await openAndClose(page, agent, { id: "e2e-long-last", symbol: "LAST", name: "Last Token", sellPrice: () => 0.0015, close: Date.now() });
      await page.waitForFunction((n) => Number(document.querySelector('[data-testid="portfolio-chart"]')?.dataset.drawnSegments) === n, segments + 1, {
        timeout: 15_000,
      });
      assert(await chart.isVisible(), "the chart's box is not visible after the update");
    });

    await check("analytics: Locked in Trades shows the SOL the agent counts in the open trades", async () => {
      const mint = "MintOPEN1111111111111111111111111111";
      storeFeedTrade(agent, mint, BUY_PRICE, Date.now() - 2000);
      const now = Date.now();
      const trade = { id: "e2e-open-0004", mint, symbol: "OPEN", name: "Open Token", amountSOL: AMOUNT, buyPrice: BUY_PRICE };
      await invokeFromPage(page, "open_manual_trade", { trade: { ...trade, openDate: now, status: "open", mode: "simulation", maxChangePct: 0 } });
      const open = await invokeFromPage(page, "get_open_trades");
      const state = await invokeFromPage(page, "get_complete_state");
      const invested = open.reduce((sum, t) => sum + t.amountSOL, 0);
      assert(open.length === 1 && Math.abs(state.lockedSol - invested) < 1e-9, `open ${JSON.stringify(open.map((t) => t.amountSOL))}, locked ${state.lockedSol}`);
      if (!(await page.getByTestId("balance-details").isVisible())) await page.getByRole("button", { name: "More Details" }).click();
      const want = `${state.lockedSol.toFixed(9)} SOL`;
      const drawn = () =>
        page.evaluate(() => {
          const label = [...document.querySelectorAll('[data-testid="balance-details"] *')].find((e) => e.textContent === "Locked in Trades");
          return label?.nextElementSibling?.textContent ?? null;
        });
      try {
        await page.waitForFunction(
          (text) =>
            [...document.querySelectorAll('[data-testid="balance-details"] *')].find((e) => e.textContent === "Locked in Trades")?.nextElementSibling
              ?.textContent === text,
          want,
          { timeout: 15_000 },
        );
      } catch {
        throw new Error(`Locked in Trades reads ${await drawn()}, the agent counts ${want}`);
      }
    });
  } catch (error) {
    await check("analytics: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent });
  }
}
