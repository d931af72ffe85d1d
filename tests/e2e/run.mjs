// Browser tests: the real agent, started headless on a temporary HOME that is
// not set up yet, with the loopback feed fake playing a market session; the
// page in Debian's Chromium. They check the page's session and the transport's
// refusals, the splash page under its security policy, and the shutdown
// record. Screenshots go to the artifacts directory.
//
//   node tests/e2e/run.mjs <vexarin binary> <vexarin_feed_fake binary> <artifacts dir>
import { createRequire } from "node:module";
import { mkdirSync, existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { root, startAgent, startFeedFake } from "./agent.mjs";

const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

if (process.argv[2]) process.env.VEXARIN_BINARY = resolve(process.argv[2]);
if (process.argv[3]) process.env.VEXARIN_FEED_FAKE = resolve(process.argv[3]);
const artifacts = resolve(process.argv[4] ?? join(root, "build/test-artifacts"));
mkdirSync(artifacts, { recursive: true });

// The market session.
const TOKENS = 12;
const TRADES_PER_SECOND = 10;
const SESSION_SECONDS = 20;

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split("\n").join("\n  ")}`);
  }
}
function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// A command through the page's own session, as the bridge sends it.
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

const feed = await startFeedFake({
  tokens: TOKENS,
  tradesPerSecond: TRADES_PER_SECOND,
  seconds: SESSION_SECONDS,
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
  if (browser) await browser.close();
  if (agent) {
    await agent.stop();
    if (failed > 0) console.log(`agent output:\n${agent.output()}`);
    agent.remove();
  }
  await feed.stop();
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
