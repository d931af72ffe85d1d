// Browser checks of the Tokens Radar as a trader meets it, on an agent that
// is set up already, fed by the loopback market at about 200 trades a
// second: at the smallest main window (1200×700), at 1280×720, 1366×768 and
// 1920×1080 every shown column is whole and the price reads in one currency
// with four significant digits (a screenshot per size); the row under a
// still pointer stays the same token while the trades arrive and the list
// re-sorts once the pointer leaves; a list scrolled down stays where it was
// put; without a SOL/USD price the figures read in SOL.
//
//   import { radarViewChecks } from "./radar_view.mjs";
//   await radarViewChecks({ chromium, check, artifacts });
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, boxOf, endSession } from "./page.mjs";

const TOKENS = 40;
const TRADES_PER_SECOND = 200;
const SIZES = [
  [1200, 700],
  [1280, 720],
  [1366, 768],
  [1920, 1080],
];
// A watch of the list ends once the trades have changed it this often (a
// held order: the rows' figures redrawn, with rows waiting to move; a
// scrolled list: the rows' order), or after the limit on a slow machine;
// the checks need one change at least.
const CHANGES_SEEN = 10;
const WATCH_LIMIT_MS = 10_000;

// Subscript digits of the zero-count form: "0.0₅157" is 0.00000157.
const SUBSCRIPTS = "₀₁₂₃₄₅₆₇₈₉";

// The number a figure's text stands for ("$0.0₅157", "45.23K SOL", "$1.5M",
// "$1.429e21").
export function figureValue(text) {
  const match = text.match(/^(-?)\$?([0-9.₀-₉]+)([KMBT]?|e\d+)(?: SOL)?$/);
  if (!match) return Number.NaN;
  if (match[3].startsWith("e")) return (match[1] ? -1 : 1) * Number(`${match[2]}${match[3]}`);
  let digits = match[2];
  const counted = digits.match(/^0\.0([₀-₉]+)(\d+)$/);
  if (counted) {
    const zeros = Number([...counted[1]].map((c) => SUBSCRIPTS.indexOf(c)).join(""));
    digits = `0.${"0".repeat(zeros)}${counted[2]}`;
  }
  const scale = { "": 1, K: 1e3, M: 1e6, B: 1e9, T: 1e12 }[match[3]];
  return (match[1] ? -1 : 1) * Number(digits) * scale;
}

// Significant digits of a figure's text.
function significantDigits(text) {
  const body = text.replace(/^-?\$?/, "").replace(/([KMBT]|e\d+)?( SOL)?$/, "");
  const counted = body.match(/^0\.0[₀-₉]+(\d+)$/);
  const digits = counted ? counted[1] : body.replace(".", "").replace(/^0+/, "");
  return digits.length;
}

// Runs in the page: every drawn row's price and market cap cells, and for
// each column whether it is shown and whether its header or value is cut.
function readLayout() {
  const cut = (element) => element.scrollWidth > element.clientWidth + 0.5;
  return [...document.querySelectorAll('[data-testid="radar-row"]')].map((row) => {
    const price = row.querySelector(".price-value");
    const mcap = row.querySelector(".mcap-value");
    const columns = {};
    for (const name of ["price", "mcap", "tx", "liq", "holders", "top10", "dev", "socials"]) {
      const column = row.querySelector(`.${name}-col`);
      const shown = column !== null && getComputedStyle(column).display !== "none";
      const parts = shown ? [column, ...column.querySelectorAll("*")] : [];
      const cutPart = parts.find((part) => getComputedStyle(part).display !== "none" && cut(part));
      columns[name] = {
        shown,
        cut: cutPart !== undefined,
        cutText: cutPart?.textContent ?? "",
        width: shown ? column.getBoundingClientRect().width : 0,
      };
    }
    const buy = row.querySelector(".buy-button");
    const rowBox = row.getBoundingClientRect();
    return {
      mint: row.getAttribute("data-mint"),
      priceHeader: row.querySelector(".price-col")?.firstElementChild?.textContent ?? "",
      mcapHeader: row.querySelector(".mcap-col")?.firstElementChild?.textContent ?? "",
      price: price?.textContent ?? "",
      priceTitle: price?.getAttribute("title") ?? "",
      mcap: mcap?.textContent ?? "",
      mcapTitle: mcap?.getAttribute("title") ?? "",
      columns,
      buyInside: buy ? buy.getBoundingClientRect().right <= rowBox.right + 0.5 : false,
    };
  });
}

// Runs in the page: until the list's drawn text changed `changes` times
// with rows waiting to move (or for `ms` at most), which row is under the
// point (x, y) in every frame, how often the list's drawn content changed,
// and the notice seen.
function watchPoint([x, y, changes, ms]) {
  return new Promise((resolve) => {
    const table = document.querySelector('[data-testid="radar-table"]');
    let mutations = 0;
    const observer = new MutationObserver((records) => (mutations += records.length));
    observer.observe(table, { subtree: true, childList: true, characterData: true });
    const seen = [];
    let notice = "";
    let redrawn = 0;
    let text = table.textContent;
    const start = performance.now();
    const frame = (now) => {
      const row = document.elementFromPoint(x, y)?.closest('[data-testid="radar-row"]');
      const mint = row?.getAttribute("data-mint") ?? null;
      if (seen.length === 0 || seen[seen.length - 1] !== mint) seen.push(mint);
      notice = document.querySelector('[data-testid="radar-order-held"]')?.textContent ?? notice;
      if (table.textContent !== text) {
        text = table.textContent;
        redrawn += 1;
      }
      const waiting = /· [1-9]\d* rows? moves? /.test(notice);
      if (now - start < ms && !(redrawn >= changes && waiting)) requestAnimationFrame(frame);
      else {
        observer.disconnect();
        resolve({ seen, mutations, redrawn, notice });
      }
    };
    requestAnimationFrame(frame);
  });
}

// Runs in the page: the lowest scroll position of the list until its rows
// were re-sorted `changes` times (or for `ms` at most), and the re-sorts seen.
function watchScroll([changes, ms]) {
  return new Promise((resolve) => {
    const table = document.querySelector('[data-testid="radar-table"]');
    const order = () => [...table.querySelectorAll('[data-testid="radar-row"]')].map((row) => row.getAttribute("data-mint")).join();
    let lowest = table.scrollTop;
    let rows = order();
    let resorted = 0;
    const start = performance.now();
    const frame = (now) => {
      lowest = Math.min(lowest, table.scrollTop);
      const next = order();
      if (next !== rows) {
        rows = next;
        resorted += 1;
      }
      if (now - start < ms && resorted < changes) requestAnimationFrame(frame);
      else resolve({ lowest, last: table.scrollTop, resorted });
    };
    requestAnimationFrame(frame);
  });
}

// Runs in the page: "individual-token-update" events per second over `ms`,
// counted on a listening socket of the page's own session.
async function updateRate(ms) {
  const secret = sessionStorage.getItem("vexarin.session");
  const socket = new WebSocket(`ws://${location.host}/events`);
  let count = 0;
  let started = 0;
  await new Promise((r) => (socket.onopen = r));
  socket.onmessage = (m) => {
    const data = JSON.parse(m.data);
    if (data.type === "ack") started = performance.now();
    if (data.type === "event" && data.event === "individual-token-update" && started) count += 1;
  };
  socket.send(JSON.stringify({ type: "hello", secret }));
  socket.send(JSON.stringify({ type: "listen", id: 1, event: "individual-token-update" }));
  await new Promise((r) => setTimeout(r, ms));
  socket.close();
  return (count * 1000) / (performance.now() - started);
}

function readScores(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="radar-row"]')].map((row) =>
      Number.parseFloat(row.querySelector(".score-badge")?.textContent ?? "NaN"),
    ),
  );
}

function inScoreOrder(scores) {
  return scores.every((score, i) => i === 0 || scores[i - 1] >= score);
}

// The checks of one window size: the columns and the price texts.
function checkLayout(rows, label) {
  assert(rows.length > 0, `${label}: no rows drawn`);
  const order = ["top10", "dev", "socials"];
  for (const row of rows) {
    for (const [name, column] of Object.entries(row.columns)) {
      if (column.shown) {
        assert(!column.cut, `${label}: the ${name} column of ${row.mint} is cut (${column.width} px): "${column.cutText}"`);
      }
    }
    for (const name of ["price", "mcap", "tx", "liq", "holders"]) {
      assert(row.columns[name].shown, `${label}: the ${name} column is hidden`);
    }
    // A less important column is shown only when every more important one is.
    for (let i = 1; i < order.length; i += 1) {
      if (row.columns[order[i]].shown) {
        assert(row.columns[order[i - 1]].shown, `${label}: ${order[i]} shown while ${order[i - 1]} is hidden`);
      }
    }
    assert(row.buyInside, `${label}: the Buy button of ${row.mint} sticks out of its row`);

    assert(/^\$/.test(row.price), `${label}: the price of ${row.mint} is not in USD: "${row.price}"`);
    assert(!row.price.includes("…"), `${label}: the price of ${row.mint} is cut: "${row.price}"`);
    assert(significantDigits(row.price) <= 4, `${label}: more than four digits in "${row.price}"`);
    const usd = figureValue(row.price);
    const title = row.priceTitle.match(/^(\S+ SOL) at (\$\S+) per SOL$/);
    assert(title, `${label}: the price tooltip of ${row.mint} reads "${row.priceTitle}"`);
    const expected = figureValue(title[1]) * figureValue(title[2]);
    assert(
      usd > 0 && Math.abs(usd - expected) / expected < 2e-3,
      `${label}: ${row.price} is not ${row.priceTitle} (${usd} against ${expected})`,
    );
    if (row.mcap !== "-") {
      assert(/^\$[0-9.]+([KMBT]|e\d+)?$/.test(row.mcap), `${label}: the market cap of ${row.mint} reads "${row.mcap}"`);
      assert(/ SOL$/.test(row.mcapTitle), `${label}: the market cap tooltip of ${row.mint} reads "${row.mcapTitle}"`);
    }
  }
}

export async function radarViewChecks({ chromium, check, artifacts }) {
  let feed;
  let agent;
  let browser;
  const fail = async (name, error) => check(name, async () => {
    throw error;
  });
  try {
    feed = await startFeedFake({ tokens: TOKENS, tradesPerSecond: TRADES_PER_SECOND, seed: 23 });
    // As the setup wizard leaves it: the database named, the RPC address
    // on the fake (any address will do; a loopback one keeps it here).
    agent = await startAgent({ feed, configured: true, settings: [`HELIUS_RPC_URL=${feed.metadataUrl}`] });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
    const [width, height] = SIZES[0];
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto(agent.url);

    // The other checks need the filled radar; without it they are not run.
    let filled = false;
    await check("radar view: the radar fills with the busy market's tokens", async () => {
      await page.waitForFunction(
        (count) => {
          const heading = [...document.querySelectorAll("h2")].find((h) => /^Tokens Radar \(\d+\)$/.test(h.textContent ?? ""));
          return heading !== undefined && Number(heading.textContent.match(/\d+/)[0]) >= count;
        },
        TOKENS,
        // A loaded machine can keep the agent's start-up busy for a while.
        { timeout: 90_000, polling: 250 },
      ).catch(async (error) => {
        await page.screenshot({ path: join(artifacts, "radar-view-fill.png") });
        const text = await page.evaluate(() => document.body.innerText.slice(0, 400));
        const log = agent.output().split("\n").slice(-40).join("\n  ");
        throw new Error(`${error.message}\n  the page shows: ${text}\n  the agent's last lines:\n  ${log}`);
      });
      filled = true;
      const rate = await page.evaluate(updateRate, 3_000);
      console.log(`# radar view: ${rate.toFixed(0)} token updates per second reach the page`);
      // The fake plays 200 trades a second; on a busy machine the agent
      // passes on fewer, but a steady stream all the same.
      assert(rate >= 50, `only ${rate.toFixed(0)} token updates per second`);
    });
    if (!filled) return;

    for (const [w, h] of SIZES) {
      await check(`radar view at ${w}×${h}: every shown column is whole, the price in USD with four digits`, async () => {
        await page.setViewportSize({ width: w, height: h });
        // The pointer off the list: the rows follow the scores.
        await page.mouse.move(5, h - 5);
        await page.waitForTimeout(300);
        const rows = await page.evaluate(readLayout);
        checkLayout(rows, `${w}×${h}`);
        const prices = new Set(rows.map((r) => r.price));
        assert(prices.size >= rows.length - 2, `${rows.length} rows show only ${prices.size} different prices`);
        const shown = Object.entries(rows[0].columns)
          .filter(([, c]) => c.shown)
          .map(([n]) => n);
        console.log(`# radar view at ${w}×${h}: columns ${shown.join(", ")}`);
        await page.screenshot({ path: join(artifacts, `radar-${w}x${h}.png`) });
      });
    }

    await check("radar view: the row under a still pointer stays the same token while trades arrive", async () => {
      const [w, h] = SIZES[2];
      await page.setViewportSize({ width: w, height: h });
      await page.evaluate(() => (document.querySelector('[data-testid="radar-table"]').scrollTop = 0));
      let box = await boxOf(page.locator('[data-testid="radar-row"]').nth(2));
      await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
      // Resting on the list holds its order; the row is measured again once the
      // layout has settled around the pointer (a new size, the held notice).
      await page.locator('[data-testid="radar-order-held"]').waitFor({ timeout: 5_000 }).catch(() => {});
      box = await boxOf(page.locator('[data-testid="radar-row"]').nth(2));
      const x = box.x + box.width * 0.4;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      const watched = await page.evaluate(watchPoint, [x, y, CHANGES_SEEN, WATCH_LIMIT_MS]);
      assert(
        watched.mutations > 0 && watched.redrawn > 0,
        `the list was redrawn ${watched.redrawn} times while the pointer rested`,
      );
      assert(
        watched.seen.length === 1 && watched.seen[0] !== null,
        `the row under the pointer changed ${watched.seen.length - 1} times: ${watched.seen.join(" → ")}`,
      );
      assert(/^Order held · \d+ rows? moves? when the pointer leaves the list$/.test(watched.notice), `notice: "${watched.notice}"`);
      await page.screenshot({ path: join(artifacts, "radar-held.png") });

      await page.mouse.move(5, h - 5);
      await page.waitForFunction(
        () => document.querySelector('[data-testid="radar-order-held"]') === null,
        null,
        { timeout: 5_000 },
      );
      const scores = await readScores(page);
      assert(inScoreOrder(scores), `after the pointer left, rows out of score order: ${scores.join(", ")}`);
    });

    await check("radar view: a list scrolled down stays there while the rows re-sort", async () => {
      const [, h] = SIZES[2];
      await page.mouse.move(5, h - 5);
      const target = await page.evaluate(() => {
        const table = document.querySelector('[data-testid="radar-table"]');
        table.scrollTop = Math.min(1200, table.scrollHeight - table.clientHeight);
        return table.scrollTop;
      });
      assert(target > 500, `the list cannot be scrolled far enough (${target})`);
      const watched = await page.evaluate(watchScroll, [CHANGES_SEEN, WATCH_LIMIT_MS]);
      assert(watched.resorted > 0, "the rows never re-sorted while the list was scrolled down");
      assert(
        watched.lowest >= target - 1,
        `the list jumped from ${target} to ${watched.lowest} (now ${watched.last})`,
      );
    });

    await check("radar view: without a SOL/USD price the price reads in SOL", async () => {
      await page.route("**/ipc/get_current_sol_usd_price", (route) =>
        route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, error: "App not initialized" }) }),
      );
      // Showing the radar again asks for the price again.
      await page.locator(".sidebar .nav-item").nth(1).click();
      await page.locator('[data-testid="radar-table"]').waitFor({ state: "detached", timeout: 10_000 });
      await page.locator(".sidebar .nav-item").first().click();
      await page.waitForFunction(
        () => document.querySelector('[data-testid="radar-row"] .price-col')?.firstElementChild?.textContent === "PRICE (SOL)",
        null,
        { timeout: 15_000 },
      );
      await page.mouse.move(5, 5);
      const rows = await page.evaluate(readLayout);
      assert(rows.length > 0, "no rows drawn");
      for (const row of rows) {
        assert(row.priceHeader === "PRICE (SOL)", `the price of ${row.mint} is headed "${row.priceHeader}"`);
        assert(row.mcapHeader === "MCAP (SOL)", `the market cap of ${row.mint} is headed "${row.mcapHeader}"`);
        assert(/^[0-9.₀-₉]+(e\d+)?$/.test(row.price), `the price of ${row.mint} reads "${row.price}"`);
        assert(/ SOL \(no SOL\/USD price known\)$/.test(row.priceTitle), `its tooltip reads "${row.priceTitle}"`);
        assert(/^(-|[0-9.]+([KMBT]|e\d+)?)$/.test(row.mcap), `the market cap of ${row.mint} reads "${row.mcap}"`);
        for (const [name, column] of Object.entries(row.columns)) {
          if (column.shown) assert(!column.cut, `the ${name} column of ${row.mint} is cut: "${column.cutText}"`);
        }
      }
      await page.screenshot({ path: join(artifacts, "radar-sol.png") });
      await page.unroute("**/ipc/get_current_sol_usd_price");
    });
  } catch (error) {
    await fail("radar view: setup", error);
  } finally {
    await endSession({ browser, agent, fakes: [feed] });
  }
}
