// Browser tests: the real agent, started headless on a temporary HOME that is
// not set up yet, with the loopback feed fake playing a market session; the
// page in Debian's Chromium. They check the page's session and the transport's
// refusals, the splash page under its security policy, then the first run as
// a user lives it: the setup wizard, the initialisation screen, the radar
// filling with the fake's tokens by score and following its trades, the
// sidebar counters, the back-testing page over the stored trades, and the
// shutdown record. Screenshots go to the artifacts
// directory.
//
//   node tests/e2e/run.mjs <vexarin binary> <vexarin_feed_fake binary> <artifacts dir>
//
// E2E_ONLY=radar,analytics runs only the named groups (main, radar, manual,
// first-run, ai, analytics, live-charts and the later ones below: settings,
// settings-data, trading, trading-settings, prices, pointer-contrast, books). Each
// group starts its own agent and browser, so groups run side by side.
import { createRequire } from "node:module";
import { mkdirSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { root, startAgent, startFeedFake } from "./agent.mjs";
import { aiAdvisorChecks } from "./ai_advisor.mjs";
import { analyticsViewChecks } from "./analytics_view.mjs";
import { booksChecks } from "./books.mjs";
import { firstRunChecks } from "./first_run.mjs";
import { liveChartsChecks } from "./live_charts.mjs";
import { manualBuyChecks } from "./manual_buy.mjs";
import { pointerAndContrastChecks } from "./pointer_and_contrast.mjs";
import { priceNotationChecks } from "./price_notation.mjs";
import { radarViewChecks } from "./radar_view.mjs";
import { settingsDataChecks, settingsPageChecks } from "./settings_page.mjs";
import { tradingSettingsChecks, tradingViewChecks } from "./trading_view.mjs";
import { assert, endSession, invokeFromPage } from "./page.mjs";

const require = createRequire(join(root, "web", "package.json"));
const playwright = require("playwright-core");

// Every page the checks open is watched: a failed check leaves a screenshot
// of each open page as it was drawn, and says what the pages threw since the
// check began.
const openPages = new Set();
const pageErrors = [];
function watch(page) {
  // A page of browser.newPage comes through its context's "page" event too.
  if (openPages.has(page)) return;
  openPages.add(page);
  page.on("close", () => openPages.delete(page));
  page.on("pageerror", (error) => pageErrors.push(String(error?.stack ?? error).slice(0, 600)));
  page.on("crash", () => pageErrors.push("the page crashed"));
}
function watched(browser) {
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    watch(page);
    return page;
  };
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.on("page", watch);
    return context;
  };
  return browser;
}
const chromium = { launch: async (...args) => watched(await playwright.chromium.launch(...args)) };

if (process.argv[2]) process.env.VEXARIN_BINARY = resolve(process.argv[2]);
if (process.argv[3]) process.env.VEXARIN_FEED_FAKE = resolve(process.argv[3]);
const artifacts = resolve(process.argv[4] ?? join(root, "build/test-artifacts"));
mkdirSync(artifacts, { recursive: true });

// The market session: enough tokens for an ordering to mean something; it
// trades until the test stops the feed, so the counters can settle.
const TOKENS = 12;
const TRADES_PER_SECOND = 10;

const GROUPS = [
  "main",
  "radar",
  "manual",
  "first-run",
  "ai",
  "analytics",
  "settings",
  "settings-data",
  "live-charts",
  "trading",
  "trading-settings",
  "prices",
  "pointer-contrast",
  "books",
];
const only = process.env.E2E_ONLY ? new Set(process.env.E2E_ONLY.split(",")) : null;
const unknown = only ? [...only].filter((group) => !GROUPS.includes(group)) : [];
if (unknown.length > 0) {
  console.log(`not ok - no group of browser checks is called ${unknown.join(", ")} (groups: ${GROUPS.join(", ")})`);
  process.exit(1);
}
const wanted = (group) => only === null || only.has(group);

let passed = 0;
let failed = 0;
let failures = 0;
// Each line gives the check's own time, so a slow one is seen where it is.
async function check(name, fn) {
  const started = performance.now();
  const took = () => `(${((performance.now() - started) / 1000).toFixed(1)} s)`;
  const errorsBefore = pageErrors.length;
  try {
    await fn();
    passed += 1;
    console.log(`ok - ${name} ${took()}`);
  } catch (error) {
    failed += 1;
    failures += 1;
    const shots = [];
    for (const page of openPages) {
      const path = join(artifacts, `failed-${failures}-${shots.length + 1}.png`);
      if (await page.screenshot({ path }).then(() => true, () => false)) shots.push(path);
    }
    const thrown = pageErrors.slice(errorsBefore);
    const notes = [
      ...(thrown.length > 0 ? [`the page threw meanwhile: ${thrown.join(" | ")}`] : []),
      ...(shots.length > 0 ? [`drawn then: ${shots.join(", ")}`] : []),
    ];
    console.log(`not ok - ${name} ${took()}\n  ${[String(error?.stack ?? error), ...notes].join("\n").split("\n").join("\n  ")}`);
  }
}

// The sidebar's count format: 1.5K, 2.3M, else the whole number.
function formatCount(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "0";
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)}M`;
  if (value >= 1_000) return `${(value / 1_000).toFixed(1)}K`;
  return String(Math.trunc(value));
}

// Every radar row in page order: its mint, its score badge and its text.
// One evaluation in the page reads one drawn state of the table: $$eval finds
// the rows in one round trip and reads them in another, so a redraw in
// between (rows moved by a trade's new score) gave the old order with the new
// scores.
function readRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="radar-row"]')].map((row) => ({
      mint: row.getAttribute("data-mint"),
      score: row.querySelector(".score-badge")?.textContent?.trim() ?? "",
      text: row.textContent,
    })),
  );
}

if (wanted("main")) {
const feed = await startFeedFake({
  tokens: TOKENS,
  tradesPerSecond: TRADES_PER_SECOND,
  seed: 11,
});
let agent;
let browser;
try {
  agent = await startAgent({ feed });
  const url = agent.url;
  const origin = new URL(url).origin;
  const code = new URL(url).hash.replace(/^#c=/, "");
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const violations = [];
  page.on("console", (message) => {
    if (message.type() === "error") violations.push(message.text());
  });

  // The statistics answer ends the initialisation screen; it is held back
  // until the screen has been seen, so the test does not race a fast agent.
  let releaseStats;
  const statsHeld = new Promise((r) => (releaseStats = r));
  await page.route("**/ipc/get_cache_stats", async (route) => {
    await statsHeld;
    await route.continue();
  });

  await check("the main page opens its session and a command answers", async () => {
    await page.goto(url);
    await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });
    assert(!page.url().includes("#c="), "the launch code stays in the address bar");
    const status = await invokeFromPage(page, "strategy_status");
    assert(status !== undefined, "strategy_status gave no answer");
  });

  await check("the launch code is single-use", async () => {
    const again = await fetch(`${origin}/session`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    });
    assert(again.status === 403, `a used code opened a session again (${again.status})`);
  });

  await check("an emitted event reaches the listening page after its acknowledgement", async () => {
    const received = await page.evaluate(async () => {
      const secret = sessionStorage.getItem("vexarin.session");
      const socket = new WebSocket(`ws://${location.host}/events`);
      const messages = [];
      const next = () =>
        new Promise((resolveMessage) => {
          socket.onmessage = (m) => resolveMessage(JSON.parse(m.data));
        });
      await new Promise((r) => (socket.onopen = r));
      socket.send(JSON.stringify({ type: "hello", secret }));
      messages.push(await next());
      socket.send(JSON.stringify({ type: "listen", id: 7, event: "e2e-ping" }));
      messages.push(await next());
      const eventArrives = next();
      const reply = await fetch("/ipc/" + encodeURIComponent("plugin:event|emit"), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vexarin-Session": secret },
        body: JSON.stringify({ event: "e2e-ping", payload: { n: 1 } }),
      }).then((r) => r.json());
      messages.push(reply);
      messages.push(await eventArrives);
      socket.close();
      return messages;
    });
    assert(received[0].type === "welcome", `no welcome: ${JSON.stringify(received)}`);
    assert(received[1].type === "ack" && received[1].id === 7, `no ack: ${JSON.stringify(received)}`);
    assert(received[2].ok === true, `emit refused: ${JSON.stringify(received)}`);
    assert(
      received[3].type === "event" && received[3].event === "e2e-ping" && received[3].payload.n === 1,
      `wrong event: ${JSON.stringify(received)}`,
    );
  });

  await check("requests without the secret or from another origin are refused", async () => {
    const status = await page.evaluate(async () => {
      const r = await fetch("/ipc/strategy_status", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      });
      return r.status;
    });
    assert(status === 401, `expected 401, got ${status}`);
    const foreign = await fetch(`${origin}/ipc/strategy_status`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: "http://evil.example" },
      body: "{}",
    });
    assert(foreign.status === 403, `expected 403 for a foreign origin, got ${foreign.status}`);
  });

  await check("the splash page runs its timetable under its security policy", async () => {
    const splash = await browser.newPage({ viewport: { width: 600, height: 400 } });
    const errors = [];
    splash.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    const response = await splash.goto(`${origin}/splashscreen.html`);
    const policy = response.headers()["content-security-policy"] ?? "";
    assert(policy.includes("'nonce-"), `no style nonce in the policy: ${policy}`);
    await splash.waitForFunction(
      () => document.querySelector(".loading-text")?.textContent === "Starting application...",
      null,
      { timeout: 15_000 },
    );
    const version = await splash.locator("#version-display").textContent();
    assert(version === "0.7.4", `version corner reads ${version}`);
    const background = await splash.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert(background === "rgb(10, 10, 15)", `the styles were refused: background ${background}`);
    assert(
      errors.every((e) => !e.includes("Content Security Policy")),
      `policy violations: ${errors.join(" | ")}`,
    );
    await splash.screenshot({ path: join(artifacts, "splash.png") });
    await splash.close();
  });

  await check("a HOME that is not set up shows the setup wizard with the default database path", async () => {
    const wizard = page.getByTestId("setup-wizard");
    await wizard.waitFor({ timeout: 15_000 });
    await page.getByText("Welcome to Vexarin V2").waitFor({ timeout: 5_000 });
    await page.getByText("Database Location", { exact: true }).first().waitFor();
    const path = page.getByPlaceholder("Enter database path (e.g., ./data/vexarin.db)");
    const expected = join(agent.configDir, "vexarin.db");
    await page.waitForFunction(
      ([selector, value]) => document.querySelector(selector)?.value === value,
      ['input[placeholder="Enter database path (e.g., ./data/vexarin.db)"]', expected],
      { timeout: 10_000 },
    );
    assert((await path.inputValue()) === expected, "the default path is the configuration directory's");
    await page.getByText(`Database will be created at: ${expected}`).waitFor({ timeout: 5_000 });
    await page.screenshot({ path: join(artifacts, "wizard.png") });
  });

  // The wizard's three steps with `path` as the database file, then Complete Setup: the error it shows,
  // the wizard left at its first step.
  const setupRefusal = async (path) => {
    await page.getByPlaceholder("Enter database path (e.g., ./data/vexarin.db)").fill(path);
    await page.getByRole("button", { name: "Next" }).click();
    await page.locator('input[type="url"]').fill(feed.metadataUrl);
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("button", { name: "Complete Setup" }).click();
    const alert = page.getByTestId("setup-wizard").getByRole("alert");
    await alert.waitFor({ timeout: 15_000 });
    const shown = await alert.innerText();
    // Back to the first step as the wizard began: no RPC URL given yet.
    await page.getByRole("button", { name: "Previous" }).click();
    await page.locator('input[type="url"]').fill("");
    await page.getByRole("button", { name: "Previous" }).click();
    return shown;
  };

  await check("the wizard refuses one of the agent's own files and a file in the way of its database, saying why", async () => {
    const archive = join(agent.configDir, "rugpulls.db");
    const refused = await setupRefusal(archive);
    assert(
      refused.includes(`Setup failed: Invalid database path: ${archive} is the rug-pull archive, which cannot be the database`),
      `the wizard shows: ${refused}`,
    );
    assert(!existsSync(archive), "a database was made on the archive's file");

    // A file of the user's at the name the set-up builds at: refused, kept byte for byte.
    const chosen = join(agent.configDir, "vexarin.db");
    const inTheWay = `${chosen}.vexarin-setup`;
    writeFileSync(inTheWay, "the user's own notes\n");
    const blocked = await setupRefusal(chosen);
    assert(blocked.includes(`${inTheWay} is in the way`), `the wizard shows: ${blocked}`);
    assert(readFileSync(inTheWay, "utf8") === "the user's own notes\n", "the file in the way was changed");
    assert(!existsSync(chosen), "a database was made in spite of the refusal");
    await page.screenshot({ path: join(artifacts, "wizard-refusal.png") });
    rmSync(inTheWay);
    assert((await invokeFromPage(page, "check_setup_needed")) === true, "a refused setup counts as done");
  });

  await check("completing the wizard sets up the agent and leads to the initialisation screen", async () => {
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Helius RPC Configuration").waitFor({ timeout: 5_000 });
    const next = page.getByRole("button", { name: "Next" });
    assert(await next.isDisabled(), "Next is enabled before an RPC URL is given");
    // Any text is accepted; a loopback address keeps the agent on the machine.
    await page.locator('input[type="url"]').fill(feed.metadataUrl);
    await page.getByText("RPC URL configured successfully").waitFor({ timeout: 5_000 });
    await next.click();
    await page.getByText("Review Configuration").waitFor({ timeout: 5_000 });
    await page.getByText("Configured ✓").waitFor({ timeout: 5_000 });
    await page.getByRole("button", { name: "Complete Setup" }).click();

    await page.getByTestId("initialization-screen").waitFor({ timeout: 15_000 });
    assert((await page.getByTestId("setup-wizard").count()) === 0, "the wizard stays after its setup");
    await page.screenshot({ path: join(artifacts, "initialization.png") });
    const settings = readFileSync(join(agent.configDir, "settings.conf"), "utf8");
    assert(
      settings.includes(`DATABASE_URL=sqlite:${join(agent.configDir, "vexarin.db")}\n`),
      `the settings name no database: ${settings}`,
    );
    assert(settings.includes(`HELIUS_RPC_URL=${feed.metadataUrl}\n`), `the settings lack the RPC URL: ${settings}`);
    releaseStats();
  });
  releaseStats();

  await check("the radar fills with the fake's tokens, ordered by score", async () => {
    // The pointer off the list: over it the order holds still.
    await page.mouse.move(5, 895);
    await page.getByTestId("radar-table").waitFor({ timeout: 20_000 });
    await page.waitForFunction(
      (count) => document.querySelectorAll('[data-testid="radar-row"]').length === count,
      TOKENS,
      { timeout: 30_000 },
    );
    assert((await page.getByTestId("initialization-screen").count()) === 0, "the initialisation screen stays");
    // Scores spread as the first trades arrive.
    await page.waitForFunction(
      () => {
        const scores = [...document.querySelectorAll('[data-testid="radar-row"] .score-badge')].map((b) => b.textContent);
        return new Set(scores).size >= 3;
      },
      null,
      { timeout: 20_000 },
    );
    const rows = await readRows(page);
    const scores = rows.map((r) => Number.parseFloat(r.score));
    assert(scores.every((s) => Number.isFinite(s)), `unreadable scores: ${rows.map((r) => r.score).join(", ")}`);
    for (let i = 1; i < scores.length; i += 1) {
      assert(scores[i - 1] >= scores[i], `rows out of score order: ${scores.join(", ")}`);
    }
    const listed = JSON.stringify(await invokeFromPage(page, "get_radar_tokens_v2"));
    const mints = new Set(rows.map((r) => r.mint));
    assert(mints.size === TOKENS, `${mints.size} distinct mints in ${rows.length} rows`);
    for (const mint of mints) assert(listed.includes(mint), `row ${mint} is not a token of the agent's radar`);
    await page.screenshot({ path: join(artifacts, "radar.png") });
  });

  await check("radar rows follow the trades as they arrive", async () => {
    const before = Object.fromEntries((await readRows(page)).map((r) => [r.mint, r.text]));
    await page.waitForFunction(
      (seen) =>
        [...document.querySelectorAll('[data-testid="radar-row"]')].some(
          (row) => seen[row.getAttribute("data-mint")] !== undefined && seen[row.getAttribute("data-mint")] !== row.textContent,
        ),
      before,
      { timeout: 20_000 },
    );
  });

  await check("the sidebar counters show the database's counts once the feed is quiet", async () => {
    await feed.stop();
    let last = "";
    const deadline = Date.now() + 45_000;
    for (;;) {
      const [tokens, transactions] = await invokeFromPage(page, "get_database_stats");
      const shown = await page.evaluate(() => [
        document.querySelector('[data-testid="sidebar-token-count"]')?.textContent?.trim(),
        document.querySelector('[data-testid="sidebar-transaction-count"]')?.textContent?.trim(),
      ]);
      last = `sidebar ${shown.join(" / ")}, database ${tokens} tokens / ${transactions} transactions`;
      if (shown[0] === formatCount(tokens) && shown[1] === formatCount(transactions) && transactions > 0) break;
      assert(Date.now() < deadline, `the counters never matched: ${last}`);
      // The next counter event, or a short poll when none comes.
      await page
        .waitForFunction(
          (old) =>
            [
              document.querySelector('[data-testid="sidebar-token-count"]')?.textContent?.trim(),
              document.querySelector('[data-testid="sidebar-transaction-count"]')?.textContent?.trim(),
            ].join(" / ") !== old,
          shown.join(" / "),
          { timeout: 2_000 },
        )
        .catch(() => {});
    }
  });

  await check("the back-testing page simulates the stored trades and marks them on a token's chart", async () => {
    await page.locator("nav button", { hasText: "Backtesting" }).click();
    await page.getByRole("heading", { level: 2, name: "Manual Backtesting" }).waitFor({ timeout: 10_000 });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="backtest-card"]').length === 6, null, {
      timeout: 20_000,
    });
    // Open parameters, so that the fake's market makes trades: every token is
    // eligible and any buy of 0.01 SOL can be an entry.
    const answered = page.waitForResponse(
      async (response) => {
        if (!response.url().endsWith("/ipc/simulate_single_config")) return false;
        const body = JSON.parse(response.request().postData() ?? "{}");
        return body.config?.min_liquidity_usd === 0 && body.config?.entry_score === 20;
      },
      { timeout: 20_000 },
    );
    await page.getByLabel("Min Market Cap (USD)").fill("0");
    await page.getByLabel("Entry Score Threshold").fill("20");
    const reply = await (await answered).json();
    assert(reply.ok, `the simulation failed: ${JSON.stringify(reply)}`);
    const trades = reply.value.trades;
    assert(trades.length > 0, `no simulated trade: ${JSON.stringify(reply.value.summary)}`);
    await page.waitForFunction(
      (n) => document.querySelector('[data-testid="backtest-card"]')?.textContent === `Total Trades${n}`,
      reply.value.summary.total_trades,
      { timeout: 10_000 },
    );
    await page.getByLabel("Select Token").selectOption(trades[0].mint);
    await page.waitForFunction(
      () => Number(document.querySelector('[data-testid="backtest-chart"]')?.getAttribute("data-marker-count") ?? 0) > 0,
      null,
      { timeout: 20_000 },
    );
    // The price pane must hold the token's bars on an axis of its prices, not
    // the empty chart's default 0..10 axis with the markers at price 0.
    await page.waitForFunction(
      () => document.querySelector('[data-testid="backtest-chart"]')?.hasAttribute("data-price-range"),
      null,
      { timeout: 20_000 },
    );
    await page.locator('[data-testid="backtest-chart"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(artifacts, "backtesting.png"), fullPage: true });
    const [bars, range] = await page.evaluate(() => {
      const area = document.querySelector('[data-testid="backtest-chart"]');
      return [Number(area?.getAttribute("data-bar-count")), area?.getAttribute("data-price-range") ?? ""];
    });
    assert(bars > 0, `the price pane holds ${bars} bars`);
    // The pane shows the latest bars: prices of the token's own scale.
    const [low, high] = range.split(" ").map(Number);
    const price = trades[0].entry_price;
    assert(
      high > low && high < price * 10 && high > price / 10,
      `the price pane shows ${low}..${high}, not prices near the entry price ${price}`,
    );
  });

  // At each size the cards' figures and the panels' headings are one line each.
  for (const [width, height] of [[1200, 700], [1366, 768], [1920, 1080]]) {
    await check(`the back-testing page at ${width}×${height} draws each figure and heading on one line`, async () => {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(artifacts, `backtesting-${width}x${height}.png`) });
      const problems = await page.evaluate(() => {
        const out = [];
        const lineOf = (e) => {
          const style = getComputedStyle(e);
          return style.lineHeight === "normal" ? Number.parseFloat(style.fontSize) * 1.3 : Number.parseFloat(style.lineHeight);
        };
        const shown = [
          ...document.querySelectorAll('[data-testid="backtest-card"] > span:last-child'),
          ...document.querySelectorAll("main h3"),
        ];
        for (const e of shown) {
          const height = e.getBoundingClientRect().height;
          if (height > lineOf(e) * 1.5) out.push(`"${e.textContent.trim()}" is ${height.toFixed(0)} pixels high`);
        }
        return out;
      });
      assert(problems.length === 0, problems.join("; "));
    });
  }
  await page.setViewportSize({ width: 1400, height: 900 });

  await check("the main page loaded without policy violations", async () => {
    assert(
      violations.every((e) => !e.includes("Content Security Policy")),
      `policy violations: ${violations.join(" | ")}`,
    );
  });

  await check("closing the windows records the shutdown and ends the agent", async () => {
    await browser.close();
    browser = undefined;
    const code = await agent.stop();
    assert(code === 0, `exit status ${code}`);
    assert(existsSync(join(agent.configDir, "last_shutdown.txt")), "no last_shutdown.txt");
    const activity = readFileSync(join(agent.configDir, "last_activity.txt"), "utf8");
    assert(/^\d{13}$/.test(activity), `last_activity.txt holds ${activity}`);
  });
} catch (error) {
  failed += 1;
  console.log(`not ok - setup\n  ${error?.stack ?? error}`);
} finally {
  await endSession({ browser, agent, fakes: [feed], showAgentOutput: failed > 0 });
}
}
if (wanted("radar")) await radarViewChecks({ chromium, check, artifacts });

if (wanted("manual")) await manualBuyChecks({ chromium, check, artifacts });

if (wanted("first-run")) await firstRunChecks({ chromium, check, assert, artifacts });

if (wanted("ai")) await aiAdvisorChecks({ chromium, check, artifacts });

if (wanted("analytics")) await analyticsViewChecks({ chromium, check, artifacts });

if (wanted("settings")) await settingsPageChecks({ chromium, check, artifacts });

if (wanted("settings-data")) await settingsDataChecks({ chromium, check, artifacts });

if (wanted("live-charts")) await liveChartsChecks({ chromium, check, artifacts });

if (wanted("trading")) await tradingViewChecks({ chromium, check, artifacts });

if (wanted("trading-settings")) await tradingSettingsChecks({ chromium, check, artifacts });

if (wanted("prices")) await priceNotationChecks({ chromium, check, artifacts });

if (wanted("pointer-contrast")) await pointerAndContrastChecks({ chromium, check, artifacts });

if (wanted("books")) await booksChecks({ chromium, check, artifacts });

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
