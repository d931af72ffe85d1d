// Frame times of the Tokens Radar under a busy market: the real agent,
// headless on a temporary HOME, fed by the loopback feed fake with many live
// tokens and a steady stream of trades, shown in Debian's Chromium. While the
// trades play, the page records the time between animation frames and every
// long main-thread task, and the script prints:
//
//   frame time p95, worst frame time, longest main-thread task
//
// Chromium runs without its frame-rate cap, so the time between two
// animation frames is what a frame costs (the target: p95 under 16 ms and
// no task over 50 ms).
//
// Run after a build (binaries from build/, or VEXARIN_BINARY /
// VEXARIN_FEED_FAKE):
//
//   node bench/browser/radar_frames.mjs                    1,000 tokens, 200 trades/s, 20 s
//   node bench/browser/radar_frames.mjs --quick            100 tokens, 50 trades/s, 3 s
//   node bench/browser/radar_frames.mjs --tokens 500 --rate 100 --seconds 10
//
// It asserts nothing: the figures are for a person on an idle machine.
import { createRequire } from "node:module";
import { join } from "node:path";
import { root, startAgent, startFeedFake } from "../../tests/e2e/agent.mjs";
import { closeAll, launchUncapped, percentile, reportFailure } from "./frames.mjs";

const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

function parseOptions(argv) {
  const options = { tokens: 1000, rate: 200, seconds: 20, fillSeconds: 120, seed: 7 };
  const numeric = { "--tokens": "tokens", "--rate": "rate", "--seconds": "seconds", "--fill-seconds": "fillSeconds", "--seed": "seed" };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === "--quick") Object.assign(options, { tokens: 100, rate: 50, seconds: 3, fillSeconds: 60 });
    else if (numeric[arg] && i + 1 < argv.length) {
      const value = Number(argv[(i += 1)]);
      if (!Number.isFinite(value) || value <= 0) throw new Error(`${arg} needs a positive number`);
      options[numeric[arg]] = value;
    } else if (arg === "--help") {
      console.log("usage: radar_frames.mjs [--quick] [--tokens N] [--rate R] [--seconds S] [--fill-seconds F] [--seed X]");
      process.exit(0);
    } else throw new Error(`unknown option ${arg}`);
  }
  return options;
}

// The number in the radar card's title, "Tokens Radar (N)"; -1 before it shows.
function radarCount() {
  for (const heading of document.querySelectorAll("h2")) {
    const match = heading.textContent?.match(/^Tokens Radar \((\d+)\)$/);
    if (match) return Number(match[1]);
  }
  return -1;
}

// Runs in the page: frame deltas, long tasks and list changes for `ms`.
function measure(ms) {
  return new Promise((resolve) => {
    const deltas = [];
    const tasks = [];
    let mutations = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    const table = document.querySelector('[data-testid="radar-table"]');
    const changes = new MutationObserver((records) => (mutations += records.length));
    if (table) changes.observe(table, { subtree: true, childList: true, characterData: true, attributes: true });

    const start = performance.now();
    let last = start;
    const frame = (now) => {
      deltas.push(now - last);
      last = now;
      if (now - start < ms) requestAnimationFrame(frame);
      else {
        observer.disconnect();
        changes.disconnect();
        resolve({ deltas: deltas.slice(1), tasks, mutations });
      }
    };
    requestAnimationFrame(frame);
  });
}

const options = parseOptions(process.argv.slice(2));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
let feed;
let agent;
let browser;
try {
  feed = await startFeedFake({ tokens: options.tokens, tradesPerSecond: options.rate, seed: options.seed });
  agent = await startAgent({ feed, configured: true });
  browser = await launchUncapped(chromium);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(agent.url);

  // The radar fills as the fake announces its tokens; measure once it holds
  // (nearly) all of them and the trades run on every one.
  const wanted = Math.floor(options.tokens * 0.95);
  // A function, not a string: the page's security policy refuses eval.
  await page.waitForFunction(
    (least) => {
      for (const heading of document.querySelectorAll("h2")) {
        const match = heading.textContent?.match(/^Tokens Radar \((\d+)\)$/);
        if (match) return Number(match[1]) >= least;
      }
      return false;
    },
    wanted,
    { timeout: options.fillSeconds * 1000, polling: 500 },
  );
  const shown = await page.evaluate(radarCount);
  const result = await page.evaluate(measure, options.seconds * 1000);

  const worstTask = result.tasks.length === 0 ? 0 : Math.max(...result.tasks);
  console.log(`Radar frames: ${shown} tokens on the radar, ${options.rate} trades/s, ${options.seconds} s measured`);
  console.log(`  frames recorded:            ${result.deltas.length}`);
  console.log(`  frame time p95:             ${fmt(percentile(result.deltas, 95))}`);
  console.log(`  frame time worst:           ${fmt(result.deltas.length ? Math.max(...result.deltas) : 0)}`);
  // The browser reports only tasks over 50 ms.
  const taskLine = result.tasks.length === 0 ? "none over 50 ms" : `${fmt(worstTask)} (${result.tasks.length} over 50 ms)`;
  console.log(`  longest main-thread task:   ${taskLine}`);
  console.log(`  radar list changes seen:    ${result.mutations}`);
} catch (error) {
  await reportFailure("Radar frames", error, { browser, agent });
} finally {
  await closeAll({ browser, agent, feed });
}
