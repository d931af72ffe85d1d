// What the frame-time benchmarks share: Debian's Chromium without the
// display's frame-rate cap, so the time between two frames is what one frame
// costs and the figures show the page's own headroom; the percentile of a
// list of frame times; the page's profile and event counts; and the report
// and the teardown of a run.

import { join } from "node:path";

export function launchUncapped(chromium) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-sync",
      "--disable-frame-rate-limit",
      "--disable-gpu-vsync",
    ],
  });
}

export function percentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The functions with the most self time in a CPU profile of the page
// (DevTools' Profiler.stop answer), named with their file, line and column
// (a minified bundle puts everything on a few lines), and the whole time
// sampled.
export function busiest(profile, count = 15) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const gaps = profile.timeDeltas ?? [];
  let total = 0;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const ms = (gaps[i] ?? 0) / 1000;
    total += ms;
    const where = f.url ? ` ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}` : "";
    const name = `${f.functionName || "(anonymous)"}${where}`;
    self.set(name, (self.get(name) ?? 0) + ms);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, count);
  return { total, top };
}

// Samples the page's CPU while `body` runs (when `enabled`); answers the
// body's result, the profile's busiest functions and where the main thread's
// time went (both null when not enabled).
export async function profiled(page, enabled, body) {
  if (!enabled) return { result: await body(), profile: null, thread: null };
  const cdp = await page.context().newCDPSession(page);
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  await cdp.send("Performance.enable");
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  const before = await metrics();
  await cdp.send("Profiler.start");
  try {
    const result = await body();
    const profile = busiest((await cdp.send("Profiler.stop")).profile);
    const after = await metrics();
    const ms = (name) => ((after[name] - before[name]) * 1000).toFixed(0);
    const count = (name) => after[name] - before[name];
    const thread =
      `tasks ${ms("TaskDuration")} ms, script ${ms("ScriptDuration")} ms, style ${ms("RecalcStyleDuration")} ms ` +
      `(${count("RecalcStyleCount")}), layout ${ms("LayoutDuration")} ms (${count("LayoutCount")})`;
    return { result, profile, thread };
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// Starts the sampling profiler of the page behind a DevTools session; the
// function it answers stops it and gives the busiest functions.
export async function startProfile(page, intervalUs = 200) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: intervalUs });
  await cdp.send("Profiler.start");
  return async (count) => {
    const { profile } = await cdp.send("Profiler.stop");
    await cdp.detach();
    return busiest(profile, count);
  };
}

// Counts the events the page receives on its event socket, by name.
export function countEvents(page) {
  const events = new Map();
  page.on("websocket", (socket) => {
    socket.on("framereceived", ({ payload }) => {
      try {
        const message = JSON.parse(String(payload));
        if (message.type === "event") events.set(message.event, (events.get(message.event) ?? 0) + 1);
      } catch {}
    });
  });
  return events;
}

// What a benchmark prints when it fails: the error, a picture of the page when
// `shot` names one, and the agent's last lines; the run's exit code says so.
export async function reportFailure(title, error, { browser, agent, shot = null }) {
  console.error(`${title} benchmark failed: ${error?.stack ?? error}`);
  if (shot) {
    const path = join(process.env.TMPDIR ?? "/tmp", shot);
    await browser?.contexts()[0]?.pages()[0]?.screenshot({ path }).then(() => console.error(`screenshot: ${path}`), () => {});
  }
  if (agent) console.error(`agent output (last lines):\n${agent.output().split("\n").slice(-20).join("\n")}`);
  process.exitCode = 1;
}

// Ends whatever of the browser, the agent and the feed fake a benchmark started.
export async function closeAll({ browser, agent, feed }) {
  await browser?.close();
  await agent?.stop();
  agent?.remove();
  await feed?.stop();
}

