// The portfolio chart under a long history and a stream of statistics
// updates: the real agent, headless on a temporary HOME, with a history of
// closed simulated trades written to its database, shown in Debian's
// Chromium. The page opens the Analytics view; then "analytics-update" is
// emitted ten times a second, each one making the chart re-read the
// statistics and redraw. The script prints:
//
//   first draw (view opened to the chart's segments drawn, and the part of it
//   after the last answer the chart waited for), longest
//   main-thread task while opening and while the updates run, reloads seen,
//   and the load average of the machine
//
// (the targets: drawn within 300 ms, no task over 50 ms). "drawn" is the
// frame after ECharts reports the chart's drawing finished, "first frame" the
// frame after the chart's box names its segments (the data handed to
// ECharts); a chart drawn in one go has both in the same frame. Beside the wall-clock figures it prints the
// main thread's own CPU time from a Chromium trace (the longest task and the
// sum), which other work on a busy machine disturbs far less; --trace FILE
// keeps the trace of the opening for DevTools' Performance panel; --profile
// adds the page's busiest functions (self time of a CPU profile) while
// opening and during the updates.
//
//   node bench/browser/portfolio_chart.mjs                 2,000 trades, 10 updates/s, 30 s
//   node bench/browser/portfolio_chart.mjs --quick         200 trades, 10 updates/s, 3 s
//   node bench/browser/portfolio_chart.mjs --trades 500 --rate 5 --seconds 10
//   node bench/browser/portfolio_chart.mjs --quick --trace /tmp/opening.json
//   node bench/browser/portfolio_chart.mjs --profile
//
// It asserts nothing: the figures are for a person on an idle machine.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { join } from "node:path";
import { root, startAgent } from "../../tests/e2e/agent.mjs";
import { closeAll, reportFailure, startProfile } from "./frames.mjs";

const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

function parseOptions(argv) {
  const options = { trades: 2000, rate: 10, seconds: 30, trace: null, profile: false };
  const numeric = { "--trades": "trades", "--rate": "rate", "--seconds": "seconds" };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === "--quick") Object.assign(options, { trades: 200, seconds: 3 });
    else if (numeric[arg] && i + 1 < argv.length) {
      const value = Number(argv[(i += 1)]);
      if (!Number.isInteger(value) || value <= 0) throw new Error(`${arg} needs a positive whole number`);
      options[numeric[arg]] = value;
    } else if (arg === "--trace" && i + 1 < argv.length) options.trace = argv[(i += 1)];
    else if (arg === "--profile") options.profile = true;
    else if (arg === "--help") {
      console.log("usage: portfolio_chart.mjs [--quick] [--profile] [--trades N] [--rate R] [--seconds S] [--trace FILE]");
      process.exit(0);
    } else throw new Error(`unknown option ${arg}`);
  }
  return options;
}

// `count` closed simulated trades a minute apart, wins and losses mixed, made
// by SQLite itself from a counter (the numbers are this script's own).
function historySql(count, now) {
  return `.timeout 5000
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date, close_date, status, mode,
                    pnl, realized_pnl, net_pnl, total_sold_sol, close_reason)
SELECT printf('bench-%05d', i), printf('BenchMint%05d1111111111111111111111', i), printf('B%04d', i % 10000),
       printf('Bench Token %d', i), 0.1, 0.001, 0.001, ${now} - (${count} - i + 1) * 60000 - 30000,
       ${now} - (${count} - i) * 60000, 'closed', 'simulation',
       ((i * 37) % 21 - 10) / 1000.0, ((i * 37) % 21 - 10) / 1000.0, ((i * 37) % 21 - 10) / 1000.0,
       0.1 + ((i * 37) % 21 - 10) / 1000.0, CASE i % 3 WHEN 0 THEN 'take_profit' WHEN 1 THEN 'stop_loss' ELSE 'trailing' END
FROM n;
`;
}

// Runs in the page: opens the view and waits until the chart lists its
// segments; records every long task from the click on.
function openAndMeasure(expectedSegments) {
  return new Promise((resolve) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    window.__benchTasks = tasks;
    const start = performance.now();
    let setUpAt = null;
    const watcher = new MutationObserver(() => {
      const box = document.querySelector('[data-testid="portfolio-chart"]');
      if (setUpAt === null && box && Number(box.dataset.segmentCount) >= expectedSegments) {
        requestAnimationFrame(() => (setUpAt = performance.now()));
      }
      if (box && Number(box.dataset.drawnSegments) >= expectedSegments) {
        watcher.disconnect();
        // The frame that shows it; the long tasks of that work are reported
        // after it, so they are read a second later.
        requestAnimationFrame(() => {
          const drawnAt = performance.now();
          // The chart's own share: from the closed trades' answer (the last
          // of its loads) to the frame that shows the chart.
          const answers = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/get_closed_trades_paginated"));
          const last = answers.length > 0 ? answers[answers.length - 1] : null;
          const dataAt = last ? last.responseEnd : start;
          const asked = last ? { sent: last.startTime - start, answered: last.responseEnd - last.startTime, firstByte: last.responseStart - last.startTime } : null;
          setTimeout(() => {
            observer.disconnect();
            resolve({ firstDraw: drawnAt - start, firstFrame: (setUpAt ?? drawnAt) - start, chartDraw: drawnAt - dataAt, asked, tasks: [...tasks] });
          }, 1000);
        });
      }
    });
    watcher.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-segment-count", "data-drawn-segments"] });
    [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes("Analytics")).click();
  });
}

// Runs in the page: emits "analytics-update" through the agent `rate` times a
// second for `ms` and counts the chart's statistics reloads.
function updateAndMeasure([rate, ms]) {
  return new Promise((resolve) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    const secret = sessionStorage.getItem("vexarin.session");
    let reloads = 0;
    const seen = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if (entry.name.endsWith("/ipc/get_unified_stats")) reloads += 1;
    });
    seen.observe({ type: "resource" });
    let sent = 0;
    const timer = setInterval(() => {
      sent += 1;
      void fetch("/ipc/" + encodeURIComponent("plugin:event|emit"), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vexarin-Session": secret },
        body: JSON.stringify({ event: "analytics-update", payload: { timestamp: Date.now() } }),
      });
    }, 1000 / rate);
    setTimeout(() => {
      clearInterval(timer);
      setTimeout(() => {
        observer.disconnect();
        seen.disconnect();
        resolve({ tasks, sent, reloads });
      }, 1000);
    }, ms);
  });
}

// The renderer's main thread in a Chromium trace: the CPU time of its longest
// task and of all its tasks together.
const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel"];
function mainThreadWork(buffer) {
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const main = new Set(
    events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
  );
  const cpu = events.filter((e) => e.ph === "X" && e.name === "RunTask" && main.has(`${e.pid}:${e.tid}`)).map((e) => (e.tdur ?? 0) / 1000);
  return { longest: Math.max(0, ...cpu), total: cpu.reduce((a, b) => a + b, 0), over50: cpu.filter((c) => c > 50).length };
}

const options = parseOptions(process.argv.slice(2));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const longest = (tasks) => (tasks.length === 0 ? "none over 50 ms" : `${fmt(Math.max(...tasks))} (${tasks.length} over 50 ms)`);
let agent;
let browser;
try {
  agent = await startAgent({ configured: true });
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  await page.goto(agent.url);
  await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });
  await page.locator("nav button", { hasText: "Analytics" }).waitFor({ timeout: 30_000 });
  execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], { input: historySql(options.trades, Date.now()) });

  const before = loadavg();
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const stopOpeningProfile = options.profile ? await startProfile(page) : null;
  const opened = await page.evaluate(openAndMeasure, options.trades - 1);
  const openingProfile = stopOpeningProfile ? await stopOpeningProfile() : null;
  const openingTrace = await browser.stopTracing();
  if (options.trace) writeFileSync(options.trace, openingTrace);
  const openingWork = mainThreadWork(openingTrace);
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const stopUpdatesProfile = options.profile ? await startProfile(page) : null;
  const updates = await page.evaluate(updateAndMeasure, [options.rate, options.seconds * 1000]);
  const updatesProfile = stopUpdatesProfile ? await stopUpdatesProfile() : null;
  const updatesWork = mainThreadWork(await browser.stopTracing());
  const after = loadavg();
  const cpu = (work) => `longest ${fmt(work.longest)}, all ${fmt(work.total)} (${work.over50} over 50 ms)`;
  console.log(`Portfolio chart: ${options.trades} closed trades, "analytics-update" ${options.rate}/s for ${options.seconds} s`);
  console.log(`  first draw (view opened to segments drawn): ${fmt(opened.firstDraw)}`);
  console.log(`  of which drawing, from the last answer:     ${fmt(opened.chartDraw)}`);
  if (opened.asked) {
    const { sent, firstByte, answered } = opened.asked;
    console.log(`  the closed trades asked after ${fmt(sent)}, answered in ${fmt(answered)} (first byte after ${fmt(firstByte)})`);
  }
  console.log(`  first frame (axes and the first items):     ${fmt(opened.firstFrame)}`);
  console.log(`  longest task while opening:                 ${longest(opened.tasks)}`);
  console.log(`  longest task during the updates:            ${longest(updates.tasks)}`);
  console.log(`  main-thread CPU while opening:              ${cpu(openingWork)}`);
  console.log(`  main-thread CPU during the updates:         ${cpu(updatesWork)}`);
  console.log(`  updates sent / statistics reloads (all):    ${updates.sent} / ${updates.reloads}`);
  for (const [what, profile] of [["opening", openingProfile], ["the updates", updatesProfile]]) {
    if (!profile) continue;
    console.log(`  page CPU profile of ${what} over ${fmt(profile.total)}, self time:`);
    for (const [name, ms] of profile.top) console.log(`    ${fmt(ms).padStart(10)}  ${name}`);
  }
  console.log(`  load average before / after:                ${before.map((l) => l.toFixed(2)).join(" ")} / ${after.map((l) => l.toFixed(2)).join(" ")}`);
} catch (error) {
  await reportFailure("Portfolio chart", error, { browser, agent });
} finally {
  await closeAll({ browser, agent });
}
