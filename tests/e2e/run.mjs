// Browser test: starts the agent headless with a temporary HOME, opens the
// printed address in Debian's Chromium, and checks that the page gets its
// session, that commands and events work end to end, and that the splash page
// runs under its security policy. Screenshots go to test-artifacts/.
//
//   node tests/e2e/run.mjs <path to the vexarin binary>
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

const binary = resolve(process.argv[2] ?? join(root, "build/src/vexarin"));
const artifacts = join(root, "test-artifacts");
mkdirSync(artifacts, { recursive: true });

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

function startAgent(home) {
  const agent = spawn(binary, ["--headless"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: "", VEXARIN_UI_PORT: "0" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const address = new Promise((resolveAddress, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address line within 20 s; output: ${out}`)), 20_000);
    agent.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/^Vexarin UI: (http:\/\/127\.0\.0\.1:\d+\/#c=[0-9a-f]+)$/m);
      if (match) {
        clearTimeout(timer);
        resolveAddress(match[1]);
      }
    });
    agent.stderr.on("data", (chunk) => (out += chunk));
    agent.on("exit", (code) => reject(new Error(`agent exited with ${code}: ${out}`)));
  });
  return { agent, address };
}

const home = mkdtempSync(join(tmpdir(), "vexarin-e2e-"));
// Nothing leaves the machine: the time services are switched off and the feed
// and SOL/USD stream addresses are a loopback port where nothing listens.
mkdirSync(join(home, ".local/share/Vexarin"), { recursive: true, mode: 0o700 });
writeFileSync(
  join(home, ".local/share/Vexarin/settings.conf"),
  "TIME_SYNC_CONNECTIVITY_URLS=\nTIME_SYNC_NTP_SERVERS=\nTIME_SYNC_HTTP_URLS=\nWEBSOCKET_URL=ws://127.0.0.1:9/\n" +
    "SOL_USD_STREAM_URL=ws://127.0.0.1:9/ws/solusdt@trade\n",
  { mode: 0o600 },
);
const { agent, address } = startAgent(home);
let browser;
try {
  const url = await address;
  const origin = new URL(url).origin;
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
    await page.getByText("Agent connected").waitFor({ timeout: 15_000 });
    assert(!page.url().includes("#c="), "the launch code stays in the address bar");
  });

  await check("the launch code is single-use", async () => {
    const fresh = await browser.newPage();
    await fresh.goto(url);
    await fresh.locator(".status.error").waitFor({ timeout: 15_000 });
    await fresh.close();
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

  await page.screenshot({ path: join(artifacts, "main.png") });
  await check("the main page loaded without policy violations", async () => {
    assert(
      violations.every((e) => !e.includes("Content Security Policy")),
      `policy violations: ${violations.join(" | ")}`,
    );
  });

  await check("closing the windows records the shutdown and ends the agent", async () => {
    await browser.close();
    browser = undefined;
    const exited = new Promise((r) => agent.on("exit", (code) => r(code)));
    agent.kill("SIGTERM");
    const code = await exited;
    assert(code === 0, `exit status ${code}`);
    const dir = join(home, ".local/share/Vexarin");
    assert(existsSync(join(dir, "last_shutdown.txt")), "no last_shutdown.txt");
    const activity = readFileSync(join(dir, "last_activity.txt"), "utf8");
    assert(/^\d{13}$/.test(activity), `last_activity.txt holds ${activity}`);
  });
} catch (error) {
  failed += 1;
  console.log(`not ok - setup\n  ${error?.stack ?? error}`);
} finally {
  if (browser) await browser.close();
  if (agent.exitCode === null) agent.kill("SIGKILL");
  rmSync(home, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
