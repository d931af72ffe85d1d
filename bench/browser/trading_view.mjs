// The Trading view under a full book: the real agent, headless on a temporary
// HOME, fed by the loopback feed fake with a few dozen live tokens trading
// 200 times a second, shown in Debian's Chromium. 300 manual trades are
// opened over those tokens first (their sell engines running, auto-sell off),
// then the Trading view is opened and the script prints:
//
//   the view's load: from the click to the frame that shows every open row,
//   the longest main-thread task and the frame times meanwhile;
//   while the trades play: frame time p95, worst frame time, longest
//   main-thread task, with the events the page received per second and the
//   cells the rows changed;
//   the same figures on the Settings page first, as the baseline of the page
//   and the machine under the same market without the Trading view;
//   and the load average of the machine
//
// Chromium runs without its frame-rate cap, so the time between two
// animation frames is what a frame costs (the targets: p95 under 16 ms, no
// task over 50 ms).
//
//   node bench/browser/trading_view.mjs                300 trades, 30 tokens, 200 trades/s, 20 s
//   node bench/browser/trading_view.mjs --quick        the same for 3 s
//   node bench/browser/trading_view.mjs --trades 100 --tokens 10 --rate 50 --seconds 10
//   node bench/browser/trading_view.mjs --quick --profile  also the page's busiest functions
//                                                          while the trades play (CPU profile)
//   node bench/browser/trading_view.mjs --quick --trace    also what the view load's tasks over
//                                                          16 ms spent their time on (a trace)
//
// It asserts nothing: the figures are for a person on an idle machine.
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { join } from "node:path";
import { root, startAgent, startFeedFake } from "../../tests/e2e/agent.mjs";
import { invokeFromPage } from "../../tests/e2e/page.mjs";
import { busiest, closeAll, countEvents, launchUncapped, percentile, reportFailure } from "./frames.mjs";

const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

function parseOptions(argv) {
  const options = { trades: 300, tokens: 30, rate: 200, seconds: 20, seed: 9, profile: false, trace: false };
  const numeric = { "--trades": "trades", "--tokens": "tokens", "--rate": "rate", "--seconds": "seconds", "--seed": "seed" };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === "--quick") Object.assign(options, { seconds: 3 });
    else if (arg === "--profile") options.profile = true;
    else if (arg === "--trace") options.trace = true;
    else if (numeric[arg] && i + 1 < argv.length) {
      const value = Number(argv[(i += 1)]);
      if (!Number.isInteger(value) || value <= 0) throw new Error(`${arg} needs a positive whole number`);
      options[numeric[arg]] = value;
    } else if (arg === "--help") {
      console.log("usage: trading_view.mjs [--quick] [--profile] [--trace] [--trades N] [--tokens T] [--rate R] [--seconds S] [--seed X]");
      process.exit(0);
    } else throw new Error(`unknown option ${arg}`);
  }
  return options;
}

// Runs in the page: opens the `count` manual trades over the tokens given
// ([mint, price, symbol]), ten requests at a time, as the radar's Buy sends them.
function openTrades([tokens, count]) {
  const secret = sessionStorage.getItem("vexarin.session");
  const send = async (i) => {
    const [mint, price, symbol] = tokens[i % tokens.length];
    const now = Date.now();
    const trade = {
      id: `${mint}_${now}_${i}`,
      mint,
      symbol,
      name: symbol,
      amountSOL: 0.01,
      buyPrice: price,
      sellPrice: null,
      openDate: now,
      closeDate: null,
      status: "open",
      mode: "simulation",
      signature: null,
      maxChangePct: 0,
      auto: false,
      autoSellForbidden: true,
      strategy: "conservative",
      image: null,
      currentPrice: price,
      changePct: 0,
      pnl: 0,
    };
    const reply = await fetch("/ipc/open_manual_trade", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Vexarin-Session": secret },
      body: JSON.stringify({ trade }),
    }).then((r) => r.json());
    if (!reply.ok) throw new Error(`open_manual_trade ${i}: ${reply.error}`);
  };
  return (async () => {
    for (let start = 0; start < count; start += 10) {
      await Promise.all(Array.from({ length: Math.min(10, count - start) }, (_, k) => send(start + k)));
    }
  })();
}

// Runs in the page: clicks the Trading view open and waits for the frame
// after `rows` open rows are in the table; records every long task meanwhile.
function openViewAndMeasure(rows) {
  return new Promise((resolve) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    const start = performance.now();
    const deltas = [];
    let last = start;
    const check = (now) => {
      deltas.push(now - last);
      last = now;
      const shown = document.querySelectorAll('[data-testid="trades-table"][data-tab="open"] [data-testid="trade-row"]').length;
      if (shown >= rows) {
        requestAnimationFrame((end) => {
          deltas.push(end - last);
          const drawn = performance.now() - start;
          setTimeout(() => {
            observer.disconnect();
            resolve({ drawn, rows: shown, tasks, deltas });
          }, 1000);
        });
      } else requestAnimationFrame(check);
    };
    [...document.querySelectorAll("nav button")].find((b) => b.textContent?.trim() === "Trading")?.click();
    requestAnimationFrame(check);
  });
}

// Runs in the page: frame deltas, long tasks and changed cells of the table for `ms`.
function measureFrames(ms) {
  return new Promise((resolve) => {
    const deltas = [];
    const tasks = [];
    let changes = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    const table = document.querySelector('[data-testid="trades-table"]');
    const mutations = new MutationObserver((records) => {
      changes += records.length;
    });
    if (table) mutations.observe(table, { subtree: true, childList: true, characterData: true });
    const start = performance.now();
    let last = start;
    const frame = (now) => {
      deltas.push(now - last);
      last = now;
      if (now - start < ms) requestAnimationFrame(frame);
      else {
        observer.disconnect();
        mutations.disconnect();
        resolve({ deltas: deltas.slice(1), tasks, changes });
      }
    };
    requestAnimationFrame(frame);
  });
}

const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel", "v8.execute"];

// The load's tasks shown: those over a frame, since a slower machine than the
// one measuring turns them into tasks over 50 ms.
const LONG_TASK_SHOWN_MS = 16;

// The page's main-thread tasks over a frame in a trace, each with the self time
// of the trace events inside it by name (script by its function), longest first.
function longTasksOf(buffer, profile, count = 8) {
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const main = new Set(
    events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
  );
  const spans = events
    .filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`) && typeof e.dur === "number")
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const label = (e) => {
    const data = e.args?.data;
    if (!data?.url) return e.name;
    return `${e.name} ${data.functionName || "(anonymous)"} ${String(data.url).split("/").pop()}:${(data.lineNumber ?? 0) + 1}`;
  };
  const origin = spans.length ? spans[0].ts : 0;
  const tasks = [];
  let task = null;
  const stack = [];
  for (const e of spans) {
    if (e.name === "RunTask" && (!task || e.ts >= task.end)) {
      task = { start: e.ts, end: e.ts + e.dur, at: (e.ts - origin) / 1000, ms: e.dur / 1000, self: new Map() };
      tasks.push(task);
      stack.length = 0;
      stack.push({ e, child: 0 });
      continue;
    }
    if (!task || e.ts >= task.end) continue;
    while (stack.length > 1 && e.ts >= stack[stack.length - 1].e.ts + stack[stack.length - 1].e.dur) {
      const done = stack.pop();
      task.self.set(label(done.e), (task.self.get(label(done.e)) ?? 0) + (done.e.dur - done.child) / 1000);
    }
    stack[stack.length - 1].child += e.dur;
    stack.push({ e, child: 0 });
  }
  // With a CPU profile of the same time: the page's own functions that ran
  // longest inside each task, callees included (a component with its render).
  const inside = new Map();
  if (profile) {
    const parent = new Map();
    for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    let at = profile.startTime;
    profile.samples.forEach((id, i) => {
      at += profile.timeDeltas[i] ?? 0;
      const owner = tasks.find((t) => at >= t.start && at < t.end && t.ms > LONG_TASK_SHOWN_MS);
      if (!owner) return;
      const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
      const sums = inside.get(owner) ?? { self: new Map(), components: new Map() };
      inside.set(owner, sums);
      const leaf = byId.get(id).callFrame.functionName || "(anonymous)";
      sums.self.set(leaf, (sums.self.get(leaf) ?? 0) + ms);
      const seen = new Set();
      for (let node = byId.get(id); node; node = byId.get(parent.get(node.id))) {
        const f = node.callFrame;
        if (!f.url.includes("/assets/") || !/^[A-Z]/.test(f.functionName) || seen.has(f.functionName)) continue;
        seen.add(f.functionName);
        sums.components.set(f.functionName, (sums.components.get(f.functionName) ?? 0) + ms);
      }
    });
  }
  return tasks
    .filter((t) => t.ms > LONG_TASK_SHOWN_MS)
    .sort((a, b) => b.ms - a.ms)
    .slice(0, count)
    .sort((a, b) => a.at - b.at)
    .map((t) => ({
      at: t.at,
      ms: t.ms,
      top: [...t.self].sort((a, b) => b[1] - a[1]).slice(0, 6),
      functions: [...(inside.get(t)?.self ?? [])].sort((a, b) => b[1] - a[1]).slice(0, 8),
      components: [...(inside.get(t)?.components ?? [])].sort((a, b) => b[1] - a[1]).slice(0, 8),
    }));
}

const options = parseOptions(process.argv.slice(2));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const longest = (tasks) => (tasks.length === 0 ? "none over 50 ms" : `${fmt(Math.max(...tasks))} (${tasks.length} over 50 ms)`);
let feed;
let agent;
let browser;
try {
  feed = await startFeedFake({ tokens: options.tokens, tradesPerSecond: options.rate, seed: options.seed });
  agent = await startAgent({ feed, configured: true, settings: [`HELIUS_RPC_URL=${feed.metadataUrl}`] });
  browser = await launchUncapped(chromium);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on("crash", () => console.error("the page crashed"));
  const events = countEvents(page);
  await page.goto(agent.url);
  await page.locator('[data-testid="radar-row"]').first().waitFor({ state: "visible", timeout: 120_000 });
  // Every token of the session on the radar, each with a price to buy at.
  const deadline = Date.now() + 60_000;
  let mints = [];
  while (Date.now() < deadline) {
    mints = await page.$$eval('[data-testid="radar-row"]', (rows) => rows.map((r) => r.getAttribute("data-mint")));
    if (mints.length >= options.tokens) break;
    await page.waitForTimeout(500);
  }
  const tokens = [];
  for (const mint of mints) {
    const data = await invokeFromPage(page, "get_token_data_by_mint", { mint });
    if (typeof data?.current_price === "number" && data.current_price > 0) tokens.push([mint, data.current_price, data.symbol || "TOKEN"]);
  }
  if (tokens.length === 0) throw new Error("no token has a price");

  const { global_config: global } = await invokeFromPage(page, "get_trading_configuration");
  await invokeFromPage(page, "update_global_trading_config", {
    config: {
      ...global,
      trading_enabled: false,
      buy_amount_sol: 0.01,
      max_concurrent_trades: options.trades + 10,
      max_trades_per_token: options.trades,
      max_total_sol_at_risk: 1000,
      manual_trades_auto_sell_enabled: false,
      take_profit: { ...global.take_profit, mode: "sell_all", sell_all_at_pct: 100000 },
    },
  });
  const opening = Date.now();
  await page.evaluate(openTrades, [tokens, options.trades]);
  const opened = (await invokeFromPage(page, "get_open_trades")).length;
  const openSeconds = (Date.now() - opening) / 1000;

  await page.getByRole("button", { name: "Configure application preferences" }).click();
  await page.getByText("Manage your Vexarin configuration and database").waitFor({ timeout: 30_000 });
  await page.waitForTimeout(1000);
  const baseline = await page.evaluate(measureFrames, options.seconds * 1000);

  const before = loadavg();
  const loadCdp = options.profile || options.trace ? await page.context().newCDPSession(page) : null;
  if (loadCdp) {
    await loadCdp.send("Profiler.enable");
    await loadCdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await loadCdp.send("Profiler.start");
  }
  if (options.trace) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const load = await page.evaluate(openViewAndMeasure, opened);
  const loadSamples = loadCdp ? (await loadCdp.send("Profiler.stop")).profile : null;
  const loadProfile = options.profile ? busiest(loadSamples) : null;
  const loadTasks = options.trace ? longTasksOf(await browser.stopTracing(), loadSamples) : null;
  await page.waitForTimeout(1000);
  const counted = new Map(events);
  const cdp = options.profile ? await page.context().newCDPSession(page) : null;
  const metrics = async () =>
    Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  let metricsBefore = null;
  if (cdp) {
    await cdp.send("Performance.enable");
    metricsBefore = await metrics();
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
  }
  const live = await page.evaluate(measureFrames, options.seconds * 1000);
  const profiled = cdp ? busiest((await cdp.send("Profiler.stop")).profile) : null;
  const metricsAfter = cdp ? await metrics() : null;
  const after = loadavg();
  const rates = [...events]
    .map(([name, n]) => [name, (n - (counted.get(name) ?? 0)) / options.seconds])
    .filter(([, rate]) => rate >= 1)
    .sort((a, b) => b[1] - a[1])
    .map(([name, rate]) => `${name} ${rate.toFixed(0)}/s`);

  console.log(
    `Trading view: ${opened} open trades over ${tokens.length} tokens (opened in ${openSeconds.toFixed(1)} s), ` +
      `${options.rate} feed trades/s, ${options.seconds} s`,
  );
  console.log(
    `  baseline (Settings page): frame p95 ${fmt(percentile(baseline.deltas, 95))}, ` +
      `worst ${fmt(baseline.deltas.length ? Math.max(...baseline.deltas) : 0)}, ${baseline.deltas.length} frames, longest task ${longest(baseline.tasks)}`,
  );
  console.log(
    `  view load (click → ${load.rows} rows drawn): ${fmt(load.drawn)}, longest task ${longest(load.tasks)}, ` +
      `${load.deltas.length} frames, p95 ${fmt(percentile(load.deltas, 95))}, worst ${fmt(Math.max(...load.deltas))}`,
  );
  console.log(
    `  live: frame p95 ${fmt(percentile(live.deltas, 95))}, worst ${fmt(live.deltas.length ? Math.max(...live.deltas) : 0)}, ` +
      `${live.deltas.length} frames, longest task ${longest(live.tasks)}, ${live.changes} table changes`,
  );
  console.log(`  events received: ${rates.join(", ") || "none"}`);
  if (loadProfile) {
    console.log(`  page CPU profile of the load over ${fmt(loadProfile.total)}, self time:`);
    for (const [name, ms] of loadProfile.top) console.log(`    ${fmt(ms).padStart(10)}  ${name}`);
  }
  if (loadTasks) {
    console.log(`  the load's tasks over ${LONG_TASK_SHOWN_MS} ms (trace), from the click, self time inside:`);
    const list = (pairs) => pairs.map(([name, t]) => `${name} ${fmt(t)}`).join(", ");
    for (const { at, ms, top, functions, components } of loadTasks) {
      console.log(`    at ${fmt(at)}, ${fmt(ms)}: ${list(top)}`);
      if (functions.length) console.log(`      functions (self): ${list(functions)}`);
      if (components.length) console.log(`      components (with callees): ${list(components)}`);
    }
  }
  if (profiled) {
    const spent = (name) => (metricsAfter[name] - metricsBefore[name]) * 1000;
    const counts = (name) => metricsAfter[name] - metricsBefore[name];
    console.log(
      `  main thread: tasks ${fmt(spent("TaskDuration"))}, script ${fmt(spent("ScriptDuration"))}, ` +
        `style ${fmt(spent("RecalcStyleDuration"))} (${counts("RecalcStyleCount")}), layout ${fmt(spent("LayoutDuration"))} (${counts("LayoutCount")})`,
    );
    console.log(`  page CPU profile over ${fmt(profiled.total)}, self time:`);
    for (const [name, ms] of profiled.top) console.log(`    ${fmt(ms).padStart(10)}  ${name}`);
  }
  console.log(`  load average before / after: ${before.map((l) => l.toFixed(2)).join(" ")} / ${after.map((l) => l.toFixed(2)).join(" ")}`);
} catch (error) {
  await reportFailure("Trading view", error, { browser, agent, shot: "trading-view-bench-failure.png" });
} finally {
  await closeAll({ browser, agent, feed });
}
