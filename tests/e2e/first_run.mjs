// Browser checks of what a trader meets first besides the radar: the sidebar's
// "Live Data" card following the feed and the page's own link to the agent
// (connected, reconnecting with the time of the next attempt, agent
// unreachable), a second tab on a spent link, and the sidebar's layout (no
// sideways scrolling, the logo uncut). Each state is photographed at three
// window sizes into the artifacts directory (first-run-<state>-<w>x<h>.png).
//
//   await firstRunChecks({ chromium, check, assert, artifacts });
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { endSession } from "./page.mjs";

const SIZES = [
  { width: 1200, height: 700 },
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
];

const card = (page) => page.getByTestId("live-data-card");

async function cardState(page) {
  return page.evaluate(() => {
    const element = document.querySelector('[data-testid="live-data-card"]');
    return element ? { state: element.getAttribute("data-state"), text: element.textContent, title: element.title } : null;
  });
}

async function waitForCard(page, state, timeout) {
  await page.waitForFunction(
    (wanted) => document.querySelector('[data-testid="live-data-card"]')?.getAttribute("data-state") === wanted,
    state,
    { timeout },
  );
}

// The sidebar at the page's current size: nothing to scroll sideways, and the
// logo drawn whole (no round crop, inside the sidebar).
async function sidebarLayout(page) {
  return page.evaluate(() => {
    const sidebar = document.querySelector("aside.sidebar");
    const nav = sidebar?.querySelector("nav");
    const logo = sidebar?.querySelector("img");
    if (!sidebar || !nav || !logo) return { problem: "no sidebar" };
    const box = logo.getBoundingClientRect();
    const outer = sidebar.getBoundingClientRect();
    // A horizontal scrollbar takes its height from the box's inner height
    // (neither box has a border); an item slid a few pixels right is clipped.
    const scrollbar = (element) =>
      getComputedStyle(element).overflowX !== "hidden" && element.scrollWidth > element.clientWidth
        ? "scrolls"
        : element.offsetHeight - element.clientHeight > 0
          ? "scrollbar"
          : "";
    return {
      sidebarScrolls: scrollbar(sidebar) !== "",
      navScrolls: scrollbar(nav) !== "",
      navOverflowX: getComputedStyle(nav).overflowX,
      logoRadius: getComputedStyle(logo).borderRadius,
      logoInside: box.left >= outer.left && box.right <= outer.right && box.top >= outer.top,
      logoLoaded: logo.complete && logo.naturalWidth > 0,
    };
  });
}

async function photograph(page, artifacts, state, check) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await check(page, size);
    await page.screenshot({ path: join(artifacts, `first-run-${state}-${size.width}x${size.height}.png`) });
  }
}

export async function firstRunChecks({ chromium, check, assert, artifacts }) {
  const feed = await startFeedFake({ tokens: 6, tradesPerSecond: 5, seed: 23 });
  let agent;
  let browser;
  try {
    agent = await startAgent({ feed, configured: true });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
    const context = await browser.newContext({ viewport: SIZES[0] });
    const page = await context.newPage();

    await check("first run: the splash page reports its paint and its texts reach 4.5:1", async () => {
      const splash = await context.newPage();
      await splash.setViewportSize({ width: 600, height: 400 });
      await splash.goto(`${new URL(agent.url).origin}/splashscreen.html`);
      await splash.waitForFunction(() => document.body.getAttribute("data-painted") === "true", null, { timeout: 10_000 });
      const colours = await splash.evaluate(() =>
        [".loading-text", ".version"].map((selector) => getComputedStyle(document.querySelector(selector)).color),
      );
      assert(colours.every((c) => c === "rgb(148, 163, 184)"), `splash text colours ${colours.join(", ")}`);
      await splash.close();
    });

    await check("first run: the Live Data card says connected while the feed plays, and the sidebar fits", async () => {
      await page.goto(agent.url);
      await card(page).waitFor({ timeout: 30_000 });
      await waitForCard(page, "connected", 20_000);
      const shown = await cardState(page);
      assert(shown.text === "Live Data", `the connected card reads ${shown.text}`);
      assert(shown.title === "Connected to real-time data feeds", `title ${shown.title}`);
      await photograph(page, artifacts, "connected", async (p, size) => {
        const layout = await sidebarLayout(p);
        const where = `${size.width}x${size.height}: ${JSON.stringify(layout)}`;
        assert(!layout.problem, where);
        assert(!layout.sidebarScrolls && !layout.navScrolls, `the sidebar scrolls sideways at ${where}`);
        assert(layout.navOverflowX === "hidden", `the menu may scroll sideways at ${where}`);
        assert(layout.logoRadius === "0px", `the logo is cropped round at ${where}`);
        assert(layout.logoInside && layout.logoLoaded, `the logo is cut or missing at ${where}`);
        // Hovering and the active item slide right: still no sideways scroll.
        await p.getByRole("button", { name: "Configure application preferences" }).hover();
        const hovered = await sidebarLayout(p);
        assert(!hovered.navScrolls, `a hovered item makes the menu scroll at ${where}`);
      });
    });

    await check("first run: a stopped feed shows reconnecting with the next attempt's time", async () => {
      await feed.stop();
      await waitForCard(page, "reconnecting", 20_000);
      await page.waitForFunction(
        () => /^Reconnecting in \d+ s$/.test(document.querySelector('[data-testid="live-data-card"]')?.textContent ?? ""),
        null,
        { timeout: 15_000 },
      );
      const shown = await cardState(page);
      assert(/next attempt at \d{1,2}:\d{2}:\d{2}/.test(shown.title), `the title names no time: ${shown.title}`);
      // Between two waits the agent tries once (a moment of "connecting"):
      // each picture is taken while it waits.
      await photograph(page, artifacts, "reconnecting", async (p) => {
        await p.waitForFunction(
          () => /^Reconnecting in \d+ s$/.test(document.querySelector('[data-testid="live-data-card"]')?.textContent ?? ""),
          null,
          { timeout: 40_000 },
        );
      });
    });

    await check("first run: a second tab on the same link explains the spent code instead of the wizard", async () => {
      const second = await context.newPage();
      await second.goto(agent.url);
      await second.getByTestId("session-problem").waitFor({ timeout: 15_000 });
      assert((await second.getByTestId("setup-wizard").count()) === 0, "the second tab shows the setup wizard");
      assert(
        (await second.getByTestId("session-problem").getAttribute("data-problem")) === "used",
        "the second tab does not say its link was used",
      );
      await second.getByText("This link was already used").waitFor({ timeout: 5_000 });
      await second.getByText(/prints a new line/).waitFor({ timeout: 5_000 });
      await photograph(second, artifacts, "second-tab", async (p, size) => {
        const fits = await p.evaluate(() => {
          const box = document.querySelector('[data-testid="session-problem"] [role="alert"]').getBoundingClientRect();
          return box.left >= 0 && box.right <= window.innerWidth && box.top >= 0 && box.bottom <= window.innerHeight;
        });
        assert(fits, `the explanation does not fit at ${size.width}x${size.height}`);
      });
      await second.close();
      const first = await cardState(page);
      assert(["reconnecting", "connecting"].includes(first.state), `the first tab lost its session: ${JSON.stringify(first)}`);
    });

    await check("first run: the card says the agent is unreachable once the agent is gone", async () => {
      const code = await agent.stop();
      assert(code === 0, `the agent ended with ${code}`);
      await waitForCard(page, "unreachable", 15_000);
      const shown = await cardState(page);
      assert(shown.text === "Agent unreachable", `the card reads ${shown.text}`);
      await photograph(page, artifacts, "unreachable", async (p) => {
        const now = await cardState(p);
        assert(now.state === "unreachable", `the card left unreachable: ${JSON.stringify(now)}`);
      });
    });
  } catch (error) {
    await check("first run: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent, fakes: [feed] });
  }
}
