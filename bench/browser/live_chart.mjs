// The Live Charts chart under one busy token: the real agent, headless on a
// temporary HOME, fed by the loopback feed fake with a single token trading
// 200 times a second, shown in Debian's Chromium. 10,000 older trades of the
// token are written to the agent's database first, so the live load reads a
// full page of them. The script opens the token from the radar and prints:
//
//   the live load: from the switch to live mode to the frame that shows the
//   10,000 points, split into the page's time before it asks, the agent's
//   answer (its time and size) and the page's time after the answer; and the
//   longest main-thread task meanwhile;
//   in live mode and then in OHLCV mode at 1m, while the trades arrive:
//   frame time p95, worst frame time, longest main-thread task, and how many
//   updates the kit was handed meanwhile (the live series keeps its newest
//   10,000 points, so its count alone does not show that trades arrive);
//   the events the page received and the commands it asked per second in
//   live mode; and the load average
//
// Chromium runs without its frame-rate cap, so the time between two
// animation frames is what a frame costs (the targets: p95 under 16 ms, no
// task over 50 ms, the load drawn within 300 ms).
//
//   node bench/browser/live_chart.mjs                 200 trades/s, 20 s per mode
//   node bench/browser/live_chart.mjs --quick         200 trades/s, 3 s per mode
//   node bench/browser/live_chart.mjs --rate 100 --seconds 10 --stored 5000
//   node bench/browser/live_chart.mjs --quick --profile  also the page's busiest
//                                                        functions (CPU profiles) and
//                                                        where the main thread's time went
//   node bench/browser/live_chart.mjs --quick --trace /tmp/live.json
//                                                        keeps a Chromium trace of the load and
//                                                        both modes for DevTools' Performance panel
//
// It asserts nothing: the figures are for a person on an idle machine.
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { join } from "node:path";
import { root, startAgent, startFeedFake, storedTradesSql } from "../../tests/e2e/agent.mjs";
import { closeAll, countEvents, launchUncapped, percentile, profiled, reportFailure } from "./frames.mjs";

const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

function parseOptions(argv) {
  const options = { rate: 200, seconds: 20, stored: 10000, seed: 5, profile: false, trace: null };
  const numeric = { "--rate": "rate", "--seconds": "seconds", "--stored": "stored", "--seed": "seed" };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === "--quick") Object.assign(options, { seconds: 3 });
    else if (arg === "--profile") options.profile = true;
    else if (arg === "--trace" && i + 1 < argv.length) options.trace = argv[(i += 1)];
    else if (numeric[arg] && i + 1 < argv.length) {
      const value = Number(argv[(i += 1)]);
      if (!Number.isInteger(value) || value <= 0) throw new Error(`${arg} needs a positive whole number`);
      options[numeric[arg]] = value;
    } else if (arg === "--help") {
      console.log("usage: live_chart.mjs [--quick] [--profile] [--trace FILE] [--rate R] [--seconds S] [--stored N] [--seed X]");
      process.exit(0);
    } else throw new Error(`unknown option ${arg}`);
  }
  return options;
}

// Runs in the page: turns the chart to live mode and waits for the frame
// after the kit was handed at least `least` live points (the chart's
// "data-drawn" says what its loader answered last); records every long task
// from the click on.
function switchToLiveAndMeasure(least) {
  return new Promise((resolve) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    const chart = () => document.querySelector('[data-testid="live-chart"]');
    chart()?.removeAttribute("data-drawn");
    const start = performance.now();
    const check = () => {
      const [mode, count] = (chart()?.getAttribute("data-drawn") ?? ":0").split(":");
      if (mode === "live" && Number(count) >= least) {
        requestAnimationFrame(() => {
          const drawnAt = performance.now();
          const answers = performance
            .getEntriesByType("resource")
            .filter((e) => e.name.endsWith("/ipc/get_live_chart_points") && e.startTime >= start);
          const answer = answers[answers.length - 1];
          const dataAt = answer ? answer.responseEnd : start;
          setTimeout(() => {
            observer.disconnect();
            resolve({
              drawn: drawnAt - start,
              beforeAsking: answer ? answer.startTime - start : 0,
              afterAnswer: drawnAt - dataAt,
              asked: answer ? answer.duration : 0,
              waited: answer ? answer.responseStart - answer.requestStart : 0,
              bytes: answer ? answer.encodedBodySize : 0,
              points: Number(count),
              answers: answers.length,
              tasks: [...tasks],
            });
          }, 1000);
        });
      } else requestAnimationFrame(check);
    };
    document.querySelector(".switch-label").click();
    requestAnimationFrame(check);
  });
}

// Runs in the page: frame deltas, long tasks, the points' growth and the
// updates handed to the kit ("data-pushed" counts them) for `ms`.
function measureFrames(ms) {
  return new Promise((resolve) => {
    const deltas = [];
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    const points = () => Number.parseInt(document.querySelector(".chart-info-bar span")?.textContent ?? "", 10) || 0;
    const pushed = () => Number(document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-pushed") ?? 0);
    const first = points();
    const firstPushed = pushed();
    const start = performance.now();
    let last = start;
    const frame = (now) => {
      deltas.push(now - last);
      last = now;
      if (now - start < ms) requestAnimationFrame(frame);
      else {
        observer.disconnect();
        resolve({ deltas: deltas.slice(1), tasks, grown: points() - first, pushed: pushed() - firstPushed });
      }
    };
    requestAnimationFrame(frame);
  });
}

const options = parseOptions(process.argv.slice(2));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const longest = (tasks) => (tasks.length === 0 ? "none over 50 ms" : `${fmt(Math.max(...tasks))} (${tasks.length} over 50 ms)`);
const frames = (label, r) =>
  `  ${label}: frame p95 ${fmt(percentile(r.deltas, 95))}, worst ${fmt(r.deltas.length ? Math.max(...r.deltas) : 0)}, ` +
  `${r.deltas.length} frames, longest task ${longest(r.tasks)}`;
let feed;
let agent;
let browser;
try {
  feed = await startFeedFake({ tokens: 1, tradesPerSecond: options.rate, seed: options.seed });
  agent = await startAgent({ feed, configured: true, settings: [`HELIUS_RPC_URL=${feed.metadataUrl}`] });
  browser = await launchUncapped(chromium);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on("crash", () => console.error("the page crashed"));
  const events = countEvents(page);
  const asked = new Map();
  page.on("request", (request) => {
    const command = /\/ipc\/([^/?]+)$/.exec(request.url())?.[1];
    if (command) asked.set(command, (asked.get(command) ?? 0) + 1);
  });
  await page.goto(agent.url);
  const row = page.locator('[data-testid="radar-row"]').first();
  await row.waitFor({ state: "visible", timeout: 120_000 });
  const mint = await row.getAttribute("data-mint");
  execFileSync("sqlite3", [join(agent.configDir, "vexarin.db")], { input: storedTradesSql(mint, options.stored, Date.now(), 300) });

  const before = loadavg();
  const box = await row.boundingBox();
  await page.mouse.click(box.x + 40, box.y + box.height / 2);
  await page.locator('[data-testid="live-chart"] canvas').first().waitFor({ timeout: 15_000 });
  // The view takes its mode from the trading settings once they arrive; the
  // information bar shows once a series is drawn, after that.
  await page.locator(".chart-info-bar").waitFor({ timeout: 30_000 });
  await page.waitForTimeout(1000);
  // The load is measured from OHLCV mode: the switch to live asks for it.
  if (!(await page.locator("#chart-mode-switch").isChecked())) {
    await page.locator(".switch-label").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-mode") === "ohlcv");
  }
  await page.waitForTimeout(1500);
  if (options.trace) {
    await browser.startTracing(page, {
      path: options.trace,
      categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel", "v8.execute", "blink", "cc"],
    });
  }
  const { result: load, profile: loadProfile, thread: loadThread } = await profiled(page, options.profile, () =>
    page.evaluate(switchToLiveAndMeasure, options.stored),
  );
  const counted = new Map(events);
  const askedBefore = new Map(asked);
  const { result: live, profile: liveProfile, thread: liveThread } = await profiled(page, options.profile, () =>
    page.evaluate(measureFrames, options.seconds * 1000),
  );
  const rates = [...events]
    .map(([name, n]) => [name, (n - (counted.get(name) ?? 0)) / options.seconds])
    .filter(([, rate]) => rate >= 1)
    .sort((a, b) => b[1] - a[1])
    .map(([name, rate]) => `${name} ${rate.toFixed(0)}/s`);
  const commands = [...asked]
    .map(([name, n]) => [name, (n - (askedBefore.get(name) ?? 0)) / options.seconds])
    .filter(([, rate]) => rate > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([name, rate]) => `${name} ${rate.toFixed(1)}/s`);

  await page.locator(".switch-label").click();
  await page.waitForFunction(() => document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-mode") === "ohlcv");
  await page.locator(".timeframe-btn", { hasText: /^1m$/ }).click();
  await page.waitForFunction(() => {
    const parts = [...(document.querySelector(".chart-info-bar")?.querySelectorAll("span") ?? [])].map((s) => s.textContent);
    return parts[1] === "1m" && (Number.parseInt(parts[0] ?? "", 10) || 0) > 0;
  });
  await page.waitForTimeout(1000);
  const { result: ohlcv, profile: ohlcvProfile, thread: ohlcvThread } = await profiled(page, options.profile, () =>
    page.evaluate(measureFrames, options.seconds * 1000),
  );
  if (options.trace) await browser.stopTracing();
  const after = loadavg();

  console.log(`Live Charts: one token, ${options.rate} trades/s, ${options.stored} stored trades, ${options.seconds} s per mode`);
  // The switch to the drawn chart, split: the page until it asks, the
  // agent's answer (request to last byte), the page from the answer to the
  // frame that shows the points (parsing, conversion, the kit's data and
  // indicators, drawing).
  console.log(
    `  live load (switch to live → ${load.points} points drawn): ${fmt(load.drawn)} = the page before asking ${fmt(load.beforeAsking)}` +
      ` + the agent's answer ${fmt(load.asked)} + the page after the answer ${fmt(load.afterAnswer)} (${load.answers} load)`,
  );
  console.log(
    `  the agent's answer: ${fmt(load.waited)} to its first byte, ${fmt(load.asked)} to its last, ` +
      `${(load.bytes / 1e6).toFixed(2)} MB`,
  );
  console.log(`  longest task during the load: ${longest(load.tasks)}`);
  console.log(frames(`live mode (${live.pushed} updates drawn, +${live.grown} points)`, live));
  console.log(frames(`OHLCV 1m (${ohlcv.pushed} updates drawn)`, ohlcv));
  console.log(`  events received in live mode: ${rates.join(", ") || "none"}`);
  console.log(`  commands asked in live mode: ${commands.join(", ") || "none"}`);
  for (const [label, profile, thread] of [
    ["the load", loadProfile, loadThread],
    ["live mode", liveProfile, liveThread],
    ["OHLCV 1m", ohlcvProfile, ohlcvThread],
  ]) {
    if (!profile) continue;
    console.log(`  main thread during ${label}: ${thread}`);
    console.log(`  page CPU profile of ${label} over ${fmt(profile.total)}, self time:`);
    for (const [name, ms] of profile.top) console.log(`    ${fmt(ms).padStart(10)}  ${name}`);
  }
  console.log(`  load average before / after: ${before.map((l) => l.toFixed(2)).join(" ")} / ${after.map((l) => l.toFixed(2)).join(" ")}`);
} catch (error) {
  await reportFailure("Live chart", error, { browser, agent, shot: "live-chart-bench-failure.png" });
} finally {
  await closeAll({ browser, agent, feed });
}
