// What the browser checks share: a command through the page's own session, as
// the bridge sends it, a plain assertion, the messages a message line showed,
// an element's box, a fresh wallet to store, a scenario on a session of its
// own, and the end of a scenario.

import { generateKeyPairSync } from "node:crypto";

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// A message line of the page (by its test id) clears its message a few
// seconds after showing it, and the timer of an earlier message clears
// whatever is shown when it fires: a message that follows another one by a
// little less than that is up for a moment only. Every message the line shows
// is therefore recorded as the page puts it up (`recordMessages`, once per
// page and line), and a check waits for it in that record (`messageShown`:
// `text` among the messages after the first `since`, which
// `messagesRecorded` counts), not for it to be still in view.
export async function recordMessages(page, testId) {
  await page.evaluate((id) => {
    window.__shownMessages ??= {};
    if (window.__shownMessages[id]) return;
    const shown = (window.__shownMessages[id] = []);
    let current = "";
    const read = () => {
      const text = document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? "";
      if (text === current) return;
      current = text;
      if (text !== "") shown.push(text);
    };
    new MutationObserver(read).observe(document.body, { childList: true, subtree: true, characterData: true });
    read();
  }, testId);
}

export function messagesRecorded(page, testId) {
  return page.evaluate((id) => window.__shownMessages[id].length, testId);
}

export async function messageShown(page, testId, text, since, timeout = 15_000) {
  await page
    .waitForFunction(([id, wanted, from]) => window.__shownMessages[id].slice(from).includes(wanted), [testId, text, since], { timeout })
    .catch(async () => {
      const shown = await page.evaluate(([id, from]) => window.__shownMessages[id].slice(from), [testId, since]);
      throw new Error(`the page never showed "${text}" in ${testId} (it showed ${JSON.stringify(shown)})`);
    });
}

// The box of a visible element. Live lists draw their rows again as they
// move (a new range after a resize or a scroll), so the row found may be gone
// when it is measured: it is then found and measured again.
export async function boxOf(locator, attempts = 20) {
  for (let attempt = 0; attempt < attempts; attempt += 1) {
    await locator.waitFor({ state: "visible", timeout: 10_000 });
    const box = await locator.boundingBox();
    if (box) return box;
  }
  throw new Error(`${locator} was drawn again each time it was measured`);
}

export function invokeFromPage(page, command, args = {}) {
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

const BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
function base58(bytes) {
  let n = BigInt("0x" + Buffer.from(bytes).toString("hex"));
  let out = "";
  while (n > 0n) {
    out = BASE58[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = "1" + out;
  }
  return out;
}

// A fresh wallet: the 64-byte secret (seed and public key) in base58.
// Turns the Live Charts view's LIVE/OHLCV switch to `mode` as a user does.
// The view starts in its default mode and takes the agent's settings once
// they have loaded, unless the user has chosen by then; a busy machine can
// load them seconds late, between a read of the switch and a click on it,
// and the click then turns the chart away from the settings' mode. Any click
// pins the user's choice, so the switch is clicked once, read, and clicked
// again when it is not at `mode`; the chart then shows `mode` for good.
export async function chooseChartMode(page, mode, timeout = 10_000) {
  const modeSwitch = page.locator("#chart-mode-switch");
  const label = page.locator(".switch-label");
  await modeSwitch.waitFor({ state: "attached", timeout });
  await label.click({ timeout });
  if ((await modeSwitch.isChecked()) !== (mode === "ohlcv")) await label.click({ timeout });
  await page.waitForFunction(
    (wanted) => document.querySelector('[data-testid="live-chart"]')?.getAttribute("data-mode") === wanted,
    mode,
    { timeout },
  );
}

export function newWallet() {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const seed = privateKey.export({ format: "der", type: "pkcs8" }).subarray(-32);
  const pub = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  return { secret: base58(Buffer.concat([seed, pub])), address: base58(pub) };
}

// What the page counts as reachable by Tab inside a dialog.
const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Walks an open dialog by keyboard as a user would: focus is inside it, Tab
// pressed past its last element and Shift+Tab past its first never take
// focus out of it, and (unless `escape` is false) Escape closes it and gives
// focus back to `opener` (when one is named).
export async function walkDialog(page, dialog, { name, opener = null, escape = true } = {}) {
  await dialog.waitFor({ timeout: 10_000 });
  const where = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      return e ? `${e.tagName.toLowerCase()} "${(e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent ?? "").trim().slice(0, 40)}"` : "nothing";
    });
  if (!(await dialog.evaluate((d) => d.contains(document.activeElement)))) {
    throw new Error(`${name}: focus is not in the dialog when it opens but on ${await where()}`);
  }
  const count = await dialog.evaluate((d, selector) => d.querySelectorAll(selector).length, FOCUSABLE);
  // Where focus is after each key is read in the page as the key is let go
  // (the dialog moves focus on the key's press), one round trip a key.
  await dialog.evaluate((d) => {
    const seen = [];
    const describe = (e) =>
      e ? `${e.tagName.toLowerCase()} "${(e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent ?? "").trim().slice(0, 40)}"` : "nothing";
    const listener = (event) => {
      if (event.key === "Tab") seen.push(d.contains(document.activeElement) ? null : describe(document.activeElement));
    };
    window.addEventListener("keyup", listener, true);
    window.__vexarinWalk = { seen, stop: () => window.removeEventListener("keyup", listener, true) };
  });
  const keys = [];
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < count + 2; i += 1) {
      keys.push(`${key} ×${i + 1}`);
      await page.keyboard.press(key);
    }
  }
  const seen = await page.evaluate(() => {
    window.__vexarinWalk.stop();
    return window.__vexarinWalk.seen;
  });
  assert(seen.length === keys.length, `${name}: ${seen.length} of ${keys.length} keys reached the page`);
  const out = seen.findIndex((place) => place !== null);
  if (out >= 0) throw new Error(`${name}: ${keys[out]} took focus out of the dialog, to ${seen[out]}`);
  if (!escape) return;
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 5_000 }).catch(() => {
    throw new Error(`${name}: Escape does not close the dialog`);
  });
  if (opener) {
    const back = await opener.evaluate((e) => e === document.activeElement);
    assert(back, `${name}: after Escape focus is on ${await where()}, not on the element that opened the dialog`);
  }
}

// Chromium, and a page on the agent's main window with its session opened;
// every alert the page raises is dismissed and kept in `alerts`. `prepare`
// runs on the page before it loads (a route, say). The browser is closed
// again when the page cannot be opened.
export async function openAgentPage(chromium, agent, { viewport = { width: 1400, height: 1000 }, prepare } = {}) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
  });
  try {
    const page = await browser.newPage({ viewport });
    if (prepare) await prepare(page);
    const alerts = [];
    page.on("dialog", (dialog) => {
      alerts.push(dialog.message());
      void dialog.dismiss();
    });
    await page.goto(agent.url);
    await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });
    return { browser, page, alerts };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

// Runs `checks` on a session that `open` starts and that ends after them
// (its `end()`), whatever happened; a start that fails is reported as the
// check "<name>: setup".
export async function inSession(open, { check, name }, checks) {
  let session;
  try {
    session = await open();
    await checks(session);
  } catch (error) {
    await check(`${name}: setup`, async () => {
      throw error;
    });
  } finally {
    await session?.end();
  }
}

// The end of a scenario, whatever happened in it: the browser closed, the
// agent stopped (its output shown when `showAgentOutput`) and its home
// removed, then each of `fakes` stopped in order. Any of them may be missing
// when the setup failed before it was started.
export async function endSession({ browser, agent, fakes = [], showAgentOutput = false }) {
  await browser?.close();
  if (agent) {
    await agent.stop();
    if (showAgentOutput) console.log(`agent output:\n${agent.output()}`);
    agent.remove();
  }
  for (const fake of fakes) await fake?.stop();
}
