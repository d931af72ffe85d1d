// Browser checks of the Analytics view against the real agent in simulation,
// set up already: closed trades of the simulation are written to its
// database (the agent has no command yet that opens and closes a simulated
// trade on its own), the agent is told to reload its trades, and the page
// shows them in the balance cards and as coloured segments of the portfolio
// chart; hovering a point shows its tooltip. Screenshots of the panel with
// its details open and of the chart with a tooltip.
//
//   import { analyticsViewChecks } from "./analytics_view.mjs";
//   await analyticsViewChecks({ chromium, check, artifacts });
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startAgent } from "./agent.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// Three closed simulated trades, an hour apart, ending in a win, a loss and a
// step of less than a thousandth of a SOL (a neutral, blue segment, though
// the agent counts its tiny profit as a win).
const HOUR = 3_600_000;
function closedTradesSql(now) {
  const rows = [
    ["e2e-win-0001", "WINR", "Winner Token", 0.5, 0.25, "take_profit", now - 3 * HOUR],
    ["e2e-loss-0002", "LOSR", "Loser Token", 0.5, -0.1, "stop_loss", now - 2 * HOUR],
    ["e2e-flat-0003", "FLAT", "Flat Token", 0.5, 0.0004, "manual", now - HOUR],
  ];
  const values = rows.map(
    ([id, symbol, name, amount, pnl, reason, close]) =>
      `('${id}', 'Mint${symbol}1111111111111111111111111111', '${symbol}', '${name}', ${amount}, 0.001, 0.0011, ` +
      `${close - 15 * 60_000}, ${close}, 'closed', 'simulation', ${pnl}, ${pnl}, ${pnl}, ${amount + pnl}, '${reason}')`,
  );
  return (
    ".timeout 5000\n" +
    "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date, close_date, status, mode, " +
    "pnl, realized_pnl, net_pnl, total_sold_sol, close_reason) VALUES\n" +
    values.join(",\n") +
    ";\n"
  );
}

async function invokeFromPage(page, command, args = {}) {
  return page.evaluate(
    async ([name, body]) => {
      const secret = sessionStorage.getItem("vexarin.session");
      const reply = await fetch("/ipc/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vexarin-Session": secret },
        body: JSON.stringify(body),
      }).then((r) => r.json());
      if (!reply.ok) throw new Error(`${name}: ${reply.error}`);
      return reply.value;
    },
    [command, args],
  );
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

    await check("analytics: closed simulated trades show in the balance cards", async () => {
      execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], { input: closedTradesSql(Date.now()) });
      await invokeFromPage(page, "reload_trades_from_database");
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
      assert(text.includes("LOSR") && text.includes("🛑 stop_loss") && text.includes("Duration: 15m"), `tooltip: ${text}`);
      await page.screenshot({ path: join(artifacts, "analytics-chart-tooltip.png"), fullPage: true });
    });
  } catch (error) {
    await check("analytics: setup", async () => {
      throw error;
    });
  } finally {
    if (browser) await browser.close();
    if (agent) {
      await agent.stop();
      agent.remove();
    }
  }
}
