// Browser checks of the money figures against the real agent trading for real
// on the loopback market (the feed fake's swap service, quote API and JSON-RPC
// provider, every wallet starting with 10 SOL on its ledger), set up already:
// a wallet of the test's own is saved, unlocked and its terms accepted, and
// trades are bought and closed through the page's own commands. The market
// charges 5,000 lamports a transaction (a swap, a token account's close).
//
// - The Fees & Volume card draws the fees booked from the chain: the buy's,
//   the sale's and the closed token account's (on a line of its own: no swap
//   failed), which no swap answer carries; it names no platform fee (the
//   market's orders carry none) and counts the trade as one with booked fees.
// - After a switch of trading mode the Trading view's statistics and lists are
//   the new mode's (and again after the switch back).
// - "Clear All Trades" and "Clear All Data" leave every figure at 0, the fees
//   of the cleared history included, and the next real history's portfolio
//   curve starts on the wallet's SOL.
// - In simulation, automatic buys book the platform's 0.5 % as buy fees: the
//   card's buy line is every buy's platform fee and simulated transaction fee
//   (the market's 5,000 lamports and 100,000 of priority), the sell line the
//   rest.
// Screenshots of the fee card after the real trades and after the clear, and
// of the simulated split.
//
//   import { booksChecks } from "./books.mjs";
//   await booksChecks({ chromium, check, artifacts });
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, endSession, inSession, invokeFromPage, messageShown, messagesRecorded, newWallet, openAgentPage, recordMessages } from "./page.mjs";
import { manualTrade } from "./price_notation.mjs";

const PASSWORD = "books-e2e-pass-1";
const SHORT = 15_000;
const BUY_SOL = 0.1;
// What the market charges, from its published figures (tests/support/market_fakes.hpp).
const NETWORK_FEE_LAMPORTS = 5_000;
const PRIORITY_FEE_LAMPORTS = 100_000;
const PLATFORM_FEE_RATE = 0.005;
// A simulated buy's fees: the platform's share and the simulated transaction's fee.
const SIMULATED_BUY_FEE_LAMPORTS = Math.round(BUY_SOL * PLATFORM_FEE_RATE * 1e9) + NETWORK_FEE_LAMPORTS + PRIORITY_FEE_LAMPORTS;

const lamports = (sol) => Math.round(sol * 1e9);
const solText = (units) => `${(units / 1e9).toFixed(9)} SOL`;

// Asks until the agent's application object answers: a loaded machine keeps
// its start-up busy for a while after the page is served.
async function whenReady(page, command, args = {}) {
  const deadline = Date.now() + 90_000;
  for (;;) {
    try {
      return await invokeFromPage(page, command, args);
    } catch (error) {
      if (!String(error).includes("App not initialized") || Date.now() > deadline) throw error;
      await page.waitForTimeout(250);
    }
  }
}

// Asks `command` until `done` accepts its answer, within `limitMs`.
async function answerWhen(page, command, args, done, limitMs, what) {
  const deadline = Date.now() + limitMs;
  let answer;
  for (;;) {
    answer = await invokeFromPage(page, command, args);
    if (done(answer)) return answer;
    if (Date.now() > deadline) throw new Error(`${what}: the last answer of ${command} was ${JSON.stringify(answer)?.slice(0, 400)}`);
    await page.waitForTimeout(200);
  }
}

async function openBooksSession({ chromium }) {
  const parts = { fakes: [] };
  const end = () => endSession(parts);
  try {
    // The swap service's answers carry no amounts, nor any fee: what a real
    // trade books comes from its transaction.
    const feed = await startFeedFake({ tokens: 6, tradesPerSecond: 6, seed: 71, market: true, answersWithoutAmounts: true });
    parts.fakes.push(feed);
    parts.agent = await startAgent({ feed, configured: true });
    const { browser, page, alerts } = await openAgentPage(chromium, parts.agent);
    parts.browser = browser;
    return { page, alerts, end };
  } catch (error) {
    await end();
    throw error;
  }
}

// The mints the radar lists, in its order, once it lists `count`.
async function radarMints(page, count) {
  await page.locator('[data-testid="radar-row"]').nth(count - 1).waitFor({ state: "attached", timeout: 90_000 });
  return page.evaluate(() => [...document.querySelectorAll('[data-testid="radar-row"]')].map((r) => r.getAttribute("data-mint")));
}

async function saveGlobal(page, changes) {
  const global = (await whenReady(page, "get_trading_configuration")).global_config;
  await invokeFromPage(page, "update_global_trading_config", { config: { ...global, ...changes } });
}

// The wallet saved encrypted, unlocked and its terms accepted, then real
// mode with automatic trading off: every trade here is the test's own.
async function tradeForReal(page, wallet) {
  await whenReady(page, "get_trading_configuration");
  await invokeFromPage(page, "save_encrypted_private_key", { privateKey: wallet.secret, password: PASSWORD });
  await invokeFromPage(page, "unlock_wallet_for_trading", { password: PASSWORD });
  await invokeFromPage(page, "update_config", { key: `accepted_tos_v1:${wallet.address}`, value: '{"accepted":true}' });
  await saveGlobal(page, { trading_mode: "real", trading_enabled: false });
  const global = (await invokeFromPage(page, "get_trading_configuration")).global_config;
  assert(global.trading_mode === "real", `trading_mode reads ${global.trading_mode}`);
}

// The wallet's SOL on the market's ledger, in lamports, as the chain tells it.
async function walletLamports(page, wallet) {
  const balance = await invokeFromPage(page, "get_wallet_balance_simple", { publicKey: wallet.address });
  return lamports(balance.sol_balance);
}

// A real buy of `mint` and its close, as the page's Buy and Close do; done
// once the close's token account is closed and its fee booked (the fee log's
// account closes' fees have grown by it).
async function buyAndClose(page, mint) {
  const before = (await invokeFromPage(page, "get_quick_fee_stats")).account_close_fees_sol ?? 0;
  const token = await invokeFromPage(page, "get_token_data_by_mint", { mint });
  assert(token?.current_price > 0, `no price for ${mint}: ${JSON.stringify(token)?.slice(0, 200)}`);
  const config = await invokeFromPage(page, "get_trading_configuration");
  await invokeFromPage(page, "open_manual_trade", { trade: { ...manualTrade(mint, token, BUY_SOL, config.active_strategy), mode: "real" } });
  const open = (await invokeFromPage(page, "get_open_trades")).find((t) => t.mint === mint);
  assert(open && open.mode === "real", `the buy of ${mint} is not open: ${JSON.stringify(open)}`);
  const now = await invokeFromPage(page, "get_token_data_by_mint", { mint });
  await invokeFromPage(page, "close_trade_by_id", { id: open.id, sellPrice: now.current_price, timestamp: Date.now() });
  await answerWhen(page, "get_quick_fee_stats", {}, (fees) => fees.account_close_fees_sol > before, 60_000, "the account's close");
  return open.id;
}

async function openView(page, name, heading) {
  await page.locator("nav button", { hasText: name }).click({ timeout: 90_000 });
  await page.getByRole("heading", { level: 2, name: heading }).waitFor({ timeout: SHORT });
}

// The value drawn beside `label` in the balance panel's details (scope: a card).
function rowValue(scope, label) {
  return scope.getByText(label, { exact: true }).locator("xpath=following-sibling::*[1]").textContent();
}

// Waits until the value drawn beside `label` is within a lamport of
// `units`: a sum of fees drawn with nine decimals may round either way.
async function drawnNear(page, scope, label, units) {
  const deadline = Date.now() + SHORT;
  let shown = "nothing";
  for (;;) {
    if ((await scope.getByText(label, { exact: true }).count()) > 0) {
      shown = await rowValue(scope, label);
      if (Math.abs(lamports(Number(shown.replace(/ SOL$/, ""))) - units) <= 1) return;
    }
    if (Date.now() > deadline) throw new Error(`"${label}" reads ${shown}, not ${solText(units)}`);
    await page.waitForTimeout(100);
  }
}

// Waits until the value drawn beside `label` is `expected` (the panel reads
// its figures again on the agent's events); the error names what is drawn.
async function drawnAs(scope, label, expected) {
  const cell = scope.locator(`xpath=.//*[normalize-space()="${label}"]/following-sibling::*[1][normalize-space()="${expected}"]`);
  try {
    await cell.waitFor({ timeout: SHORT });
  } catch {
    const shown = (await scope.getByText(label, { exact: true }).count()) > 0 ? await rowValue(scope, label) : "nothing";
    throw new Error(`"${label}" reads ${shown}, not ${expected}`);
  }
}

// The panel's details, opened once the panel is drawn: its toggle reads
// "More Details" while they are closed, "Less Details" while open.
async function openDetails(page) {
  const details = page.getByTestId("balance-details");
  const more = page.getByRole("button", { name: "More Details" });
  await details.or(more).first().waitFor({ timeout: SHORT });
  if (!(await details.isVisible())) await more.click({ timeout: SHORT });
  await details.waitFor({ timeout: SHORT });
}

// The Settings page's maintenance action `button`, confirmed in its dialog.
async function maintenance(page, button, title, confirm, answer) {
  await openView(page, "Settings", "Settings");
  await recordMessages(page, "settings-message");
  const since = await messagesRecorded(page, "settings-message");
  await page.getByTestId("settings-database").getByRole("button", { name: new RegExp(button) }).click({ timeout: SHORT });
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("button", { name: confirm }).click({ timeout: SHORT });
  await messageShown(page, "settings-message", answer, since, 30_000);
}

// Every figure of a cleared history drawn as 0: the P&L cards, the fee card
// (no fee line, no figures), and the ledger's fee totals.
async function figuresAreZero(page, artifacts, picture) {
  await openView(page, "Analytics", "Trading Analytics");
  const pnl = page.getByTestId("metric-Total P&L");
  await pnl.getByText("Realized: 0.000000000 SOL | Open: 0.000000000 SOL").waitFor({ timeout: SHORT });
  await page.getByTestId("metric-Trading Performance").getByText("0W / 0L • 0 total trades").waitFor({ timeout: SHORT });
  await openDetails(page);
  const card = page.getByTestId("fees-card");
  await card.getByText(/No Jupiter fee data yet/).waitFor({ timeout: SHORT });
  for (const line of ["⛔ FAILED SWAP FEES", "🧹 ACCOUNT CLOSE FEES"]) {
    assert((await card.getByText(line).count()) === 0, `the fee card still draws the fee log's fees (${line})`);
  }
  assert((await rowValue(page.getByTestId("balance-details"), "Realized P&L")) === "0.000000000 SOL", "Realized P&L is not 0");
  await page.getByTestId("balance-analytics").screenshot({ path: join(artifacts, picture) });
  const fees = await invokeFromPage(page, "get_quick_fee_stats");
  assert(fees.total_fees_sol === 0 && fees.failed_swap_fees_sol === 0 && fees.account_close_fees_sol === 0, `the fee figures: ${JSON.stringify(fees)}`);
  const ledger = await invokeFromPage(page, "get_balance_stats", { walletId: "default" });
  assert(String(ledger?.total_fees_lamports ?? "0") === "0", `the ledger's fee totals: ${JSON.stringify(ledger)}`);
}

export async function booksChecks({ chromium, check, artifacts }) {
  await inSession(() => openBooksSession({ chromium }), { check, name: "books" }, async ({ page, alerts }) => {
    const wallet = newWallet();
    let mints = [];

    await check("books: the Fees & Volume card draws the fees a real trade booked from the chain", async () => {
      mints = await radarMints(page, 3);
      await tradeForReal(page, wallet);
      await buyAndClose(page, mints[0]);
      await openView(page, "Analytics", "Trading Analytics");
      await openDetails(page);
      const card = page.getByTestId("fees-card");
      const network = solText(NETWORK_FEE_LAMPORTS);
      // The buy's and the sale's transaction, and the close of the emptied account.
      await drawnAs(card, "🚀 REAL BUY FEES", network);
      await drawnAs(card, "🚀 REAL SELL FEES", network);
      await drawnAs(card, "🧹 ACCOUNT CLOSE FEES", network);
      await drawnAs(card, "🎯 TOTAL REAL FEES (Jupiter Ultra )", solText(3 * NETWORK_FEE_LAMPORTS));
      await drawnAs(card, "TRADES WITH BOOKED FEES", "1 / 1");
      assert((await card.getByText("⛔ FAILED SWAP FEES").count()) === 0, "the fee card draws a failed swap where none failed");
      // Whatever the wallet's holdings tier, no order carried a platform fee.
      assert((await card.getByText(/platform fee/).count()) === 0, `the fee card names a platform fee none took: ${await card.textContent()}`);
      await card.screenshot({ path: join(artifacts, "books-real-fees.png") });
      assert(alerts.length === 0, `the page alerted: ${alerts.join(" | ")}`);
    });

    await check("books: after a switch of trading mode the Trading view shows the new mode's statistics", async () => {
      await openView(page, "Trading", "Trading Panel");
      const positions = page.getByTestId("metric-Active Positions");
      const performance = page.getByTestId("metric-Trading Performance");
      const closedTab = page.getByRole("tab", { name: /^Closed/ });
      await positions.getByText(/^1 closed •/).waitFor({ timeout: SHORT });
      await performance.getByText(/• 1 total trades$/).waitFor({ timeout: SHORT });
      await closedTab.getByText("1", { exact: true }).waitFor({ timeout: SHORT });

      await recordMessages(page, "config-notification");
      const since = await messagesRecorded(page, "config-notification");
      await page.getByTitle("Trading Configuration").click();
      await page.getByRole("tab", { name: /Trading Mode/ }).first().click({ timeout: SHORT });
      await page.getByTestId("mode-simulation").click({ timeout: SHORT });
      await messageShown(page, "config-notification", "Switched to simulation mode (saved to database)", since);
      await page.getByRole("dialog", { name: "Trading Configuration" }).getByRole("button", { name: "Close" }).click({ timeout: SHORT });
      await performance.getByText("0W / 0L • 0 total trades").waitFor({ timeout: SHORT });
      await positions.getByText(/^0 closed •/).waitFor({ timeout: SHORT });
      await closedTab.getByText("0", { exact: true }).waitFor({ timeout: SHORT });

      // And back: the real mode's again.
      await saveGlobal(page, { trading_mode: "real", trading_enabled: false });
      await positions.getByText(/^1 closed •/).waitFor({ timeout: SHORT });
      await closedTab.getByText("1", { exact: true }).waitFor({ timeout: SHORT });
    });

    await check("books: in simulation the buys' platform fee is drawn on the buy side", async () => {
      // The score strategy buys every token that trades once its score
      // passes 1; each buy 0.1 SOL, three at most.
      await saveGlobal(page, { trading_mode: "simulation", trading_enabled: false });
      assert((await invokeFromPage(page, "strategy_enable", { enabled: true })) === true, "the strategies stay off");
      await invokeFromPage(page, "update_strategy_config", {
        strategyName: "score",
        config: { entry_threshold: 1.0, custom_params: { score_entry_threshold: 1.0, mcap_min_usd: 0.0, exit_retrace_pct: 100.0 } },
      });
      await invokeFromPage(page, "set_active_strategy", { strategyName: "score" });
      await saveGlobal(page, {
        trading_enabled: true,
        timeframe_mode: "live",
        buy_amount_sol: BUY_SOL,
        max_trades_per_token: 1,
        max_concurrent_trades: 3,
        buy_once_only: true,
        score_exit_enabled: false,
      });
      const simulated = (trades) => trades.filter((t) => t.mode === "simulation");
      await answerWhen(page, "list_trades", {}, (trades) => simulated(trades).length >= 2, 90_000, "two automatic buys");
      // Every simulated trade closed at its price, as the page's Close does;
      // a buy under way as trading stops is closed as well.
      await saveGlobal(page, { trading_enabled: false });
      const closeAll = async () => {
        const open = await invokeFromPage(page, "get_open_trades");
        for (const trade of open) {
          const token = await invokeFromPage(page, "get_token_data_by_mint", { mint: trade.mint });
          await invokeFromPage(page, "close_trade_by_id", { id: trade.id, sellPrice: token.current_price, timestamp: Date.now() });
        }
        return open.length === 0;
      };
      while (!(await closeAll()));
      const closed = simulated(await invokeFromPage(page, "list_trades"));
      assert(closed.every((t) => t.status === "closed"), `trades left open: ${JSON.stringify(closed.filter((t) => t.status !== "closed"))}`);
      const booked = closed.reduce((sum, t) => sum + lamports(t.total_fees_sol), 0);
      const buys = closed.length * SIMULATED_BUY_FEE_LAMPORTS;

      await openView(page, "Analytics", "Trading Analytics");
      await openDetails(page);
      const card = page.getByTestId("fees-card");
      await drawnNear(page, card, "🎯 TOTAL SIMULATED FEES (Jupiter Quote + Helius )", booked);
      await drawnNear(page, card, "🚀 SIMULATED BUY FEES", buys);
      await drawnNear(page, card, "🚀 SIMULATED SELL FEES", booked - buys);
      await card.screenshot({ path: join(artifacts, "books-simulated-fees.png") });
      await saveGlobal(page, { trading_mode: "real", trading_enabled: false });
    });

    await check("books: Clear All Trades clears the fees with the trades and the next history starts on the wallet", async () => {
      await saveGlobal(page, { trading_mode: "real", trading_enabled: false });
      await maintenance(page, "Clear All Trades", "Clear All Trades", "Delete All Trades", "All trades cleared successfully (open & closed)");
      await figuresAreZero(page, artifacts, "books-cleared-trades.png");

      // The next history: its curve starts on the wallet's SOL before its buy.
      const wallet_before = await walletLamports(page, wallet);
      await buyAndClose(page, mints[1]);
      await openView(page, "Analytics", "Trading Analytics");
      await page.getByTestId("portfolio-chart").scrollIntoViewIfNeeded();
      // Nine decimals drawn: the wallet's SOL to the lamport.
      await drawnAs(page.locator("main"), "Starting Value", solText(wallet_before));
    });

    await check("books: Clear All Data clears the fees with the trades as well", async () => {
      await maintenance(page, "Clear All Data", "Clear All Data", "Delete Everything", "All database data cleared successfully");
      await figuresAreZero(page, artifacts, "books-cleared-all.png");
    });


  });
}
