// Browser checks of the Settings page against the real agent, set up already,
// with a short market session from the feed fake and three loopback fakes
// started here: a Solana JSON-RPC provider (HELIUS_RPC_URL; getBalance
// answers 2.5 SOL), the Telegram Bot API (TELEGRAM_API_URL) and the AI
// services (AI_*_URL), each recording what it receives. The checks walk the
// page as a user: the wallet is set up, unlocked with its balance shown and
// its password changed; a Gemini key is saved and tested; Telegram is
// enabled, tested and disabled; "Clean Old Data" and "Clear All Data" run
// through the confirmation dialog and the figures follow. Screenshots of each
// section, the dialogs and the wallet details. Every command answer and event
// the page receives is recorded: none may hold the private key, the API key
// or the bot token in full. Two groups, each on a session of its own so that
// they run side by side: the sections and the wallet (settingsPageChecks),
// the AI keys, Telegram and the clean-ups (settingsDataChecks).
//
//   import { settingsDataChecks, settingsPageChecks } from "./settings_page.mjs";
//   await settingsPageChecks({ chromium, check, artifacts });
//   await settingsDataChecks({ chromium, check, artifacts });
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, endSession, inSession, invokeFromPage, messageShown, messagesRecorded, newWallet, recordMessages } from "./page.mjs";

const AI_KEY = "AIzaSy-e2e-settings-KEY-5150";
// The key part of the provider URL the settings name (HELIUS_RPC_URL).
const RPC_KEY = "e2e-rpc-key-6f1c2d3e";
const BOT_TOKEN = "123456789:AAE2e_settingsPageBotToken-xyz9";
const CHAT_ID = "4242";
const PASSWORD = "first-password-1";
const NEW_PASSWORD = "second-password-2";
const BALANCE_LAMPORTS = 2_500_000_000;

// One loopback HTTP fake: every request is recorded and answered by `reply`.
function startFake(reply) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      const request = { method: req.method, url: req.url, headers: req.headers, body };
      requests.push(request);
      const [status, answer] = reply(request);
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(answer));
    });
  });
  return new Promise((resolveStart) => {
    server.listen(0, "127.0.0.1", () => {
      resolveStart({
        base: `http://127.0.0.1:${server.address().port}`,
        requests,
        stop: () => new Promise((r) => server.close(r)),
      });
    });
  });
}

function rpcReply({ body }) {
  let call = {};
  try {
    call = JSON.parse(body);
  } catch {}
  const envelope = { jsonrpc: "2.0", id: call.id ?? 1 };
  if (call.method === "getBalance") return [200, { ...envelope, result: { context: { slot: 1 }, value: BALANCE_LAMPORTS } }];
  if (call.method === "getTokenAccountsByOwner") return [200, { ...envelope, result: { context: { slot: 1 }, value: [] } }];
  // The wallet has no wrapped-SOL account: a node answers a null value.
  if (call.method === "getAccountInfo") return [200, { ...envelope, result: { context: { slot: 1 }, value: null } }];
  return [200, { ...envelope, error: { code: -32601, message: "Method not found" } }];
}

let messageId = 0;
const telegramReply = ({ body }) => {
  messageId += 1;
  let chat = 0;
  try {
    chat = JSON.parse(body).chat_id;
  } catch {}
  return [200, { ok: true, result: { message_id: messageId, date: 1, chat: { id: chat, type: "private" }, text: "ok" } }];
};

const aiReply = () => [200, { candidates: [{ content: { role: "model", parts: [{ text: "OK" }] }, finishReason: "STOP" }] }];

// What the page received: every command's answer and every event frame.
function recordReceived(page) {
  const received = [];
  page.on("response", async (response) => {
    if (!new URL(response.url()).pathname.startsWith("/ipc/")) return;
    try {
      received.push({ from: response.url(), text: await response.text() });
    } catch {}
  });
  page.on("websocket", (socket) => {
    socket.on("framereceived", ({ payload }) => received.push({ from: "event", text: String(payload) }));
  });
  return received;
}

// The page's three figures, digits only for the counts (the locale's
// separators vary).
function readFigures(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="settings-database"] [class*="figureValue"]')].map((e, i) =>
      i < 2 ? e.textContent.replace(/\D/g, "") : e.textContent,
    ),
  );
}

// The figures the page shows are those of the agent's answer to its reload
// (`response`, the page's own get_database_stats_detailed).
async function figuresShowTheAnswer(page, response) {
  const reply = await response.json();
  assert(reply.ok, `the figures' reload failed: ${JSON.stringify(reply)}`);
  const stats = reply.value;
  const expected = [String(stats.tokens), String(stats.transactions), stats.db_size];
  const matched = await page
    .waitForFunction(
      (want) =>
        JSON.stringify(
          [...document.querySelectorAll('[data-testid="settings-database"] [class*="figureValue"]')].map((e, i) =>
            i < 2 ? e.textContent.replace(/\D/g, "") : e.textContent,
          ),
        ) === JSON.stringify(want),
      expected,
      { timeout: 5_000 },
    )
    .then(() => true)
    .catch(() => false);
  assert(matched, `figures ${(await readFigures(page)).join(" / ")}, answer ${expected.join(" / ")}`);
  return stats;
}

const figuresReload = (page) =>
  page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/get_database_stats_detailed", { timeout: 30_000 });

// No command answer or event the page received, and no line of the agent's
// output, holds one of `secrets` in full.
async function noSecretReachedThePage({ check, session }, secrets) {
  await check(`${session.name}: no answer or event the page received holds a secret in full`, async () => {
    assert(session.received.length > 20, `only ${session.received.length} answers and events recorded`);
    for (const [name, secret] of secrets) {
      const holder = session.received.find((r) => r.text.includes(secret));
      assert(!holder, `${name} reached the page from ${holder?.from}`);
      assert(!session.agent.output().includes(secret), `${name} shows in the agent's output`);
    }
  });
}

// One session of the page: the three fakes, the market, the agent (its
// settings naming the fakes), the browser and the page on the agent's address
// with every answer and event it receives recorded; `end()` closes it.
async function openSettingsSession({ chromium, name }) {
  const parts = { fakes: [] };
  const end = () => endSession(parts);
  try {
    const rpc = await startFake(rpcReply);
    const telegram = await startFake(telegramReply);
    const ai = await startFake(aiReply);
    parts.fakes.push(rpc, telegram, ai);
    const feed = await startFeedFake({ tokens: 4, tradesPerSecond: 4, seed: 62 });
    parts.fakes.unshift(feed);
    parts.agent = await startAgent({
      feed,
      configured: true,
      settings: [
        `HELIUS_RPC_URL=${rpc.base}/?api-key=${RPC_KEY}`,
        `TELEGRAM_API_URL=${telegram.base}`,
        `AI_ANTHROPIC_URL=${ai.base}`,
        `AI_OPENAI_URL=${ai.base}`,
        `AI_GEMINI_URL=${ai.base}`,
      ],
    });
    parts.browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
    const page = await parts.browser.newPage({ viewport: { width: 1400, height: 1000 } });
    const received = recordReceived(page);
    page.on("dialog", (dialog) => void dialog.accept());
    await page.goto(parts.agent.url);
    await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });
    return {
      name,
      page,
      received,
      feed,
      rpc,
      telegram,
      ai,
      agent: parts.agent,
      end,
      openSettings: async () => {
        await page.getByRole("button", { name: "Configure application preferences" }).click({ timeout: 90_000 });
        await page.getByText("Manage your Vexarin configuration and database").waitFor({ timeout: 15_000 });
      },
    };
  } catch (error) {
    await end();
    throw error;
  }
}

// The page's sections, and the wallet set up, unlocked after a reload, its
// password changed and its details shown.
export async function settingsPageChecks({ chromium, check, artifacts }) {
  await inSession(() => openSettingsSession({ chromium, name: "settings" }), { check, name: "settings" }, async (session) => {
    const { page, agent, openSettings } = session;
    const wallet = newWallet();

    await check("settings: the page opens with its four sections", async () => {
      await openSettings();
      await page.getByTestId("settings-database").getByText(agent.configDir, { exact: true }).waitFor({ timeout: 10_000 });
      const [tokens, transactions, size] = await readFigures(page);
      assert(/^\d+$/.test(tokens) && /^\d+$/.test(transactions) && size !== "Unknown", `figures ${tokens} / ${transactions} / ${size}`);
      for (const [id, name] of [
        ["settings-wallet", "wallet"],
        ["settings-database", "database"],
        ["telegram-settings", "telegram"],
        ["settings-ai", "ai-keys"],
      ]) {
        await page.getByTestId(id).screenshot({ path: join(artifacts, `settings-${name}.png`) });
      }
    });

    await check("settings: the Helius RPC URL is drawn masked, and saved unchanged it keeps its key", async () => {
      // The key's last four characters tell which key is set; the rest of it never reaches the page.
      const masked = `${session.rpc.base}/?api-key=••••${RPC_KEY.slice(-4)}`;
      const row = page.getByTestId("settings-database").locator('input[type="url"]');
      await page.waitForFunction(
        (want) => document.querySelector('[data-testid="settings-database"] input[type="url"]')?.value === want,
        masked,
        { timeout: 10_000 },
      );
      assert((await row.inputValue()) === masked, `the row shows ${await row.inputValue()}`);
      const drawn = await page.evaluate(() => [
        document.body.innerText,
        ...[...document.querySelectorAll("input")].map((input) => input.value),
      ]);
      assert(!drawn.some((text) => text.includes(RPC_KEY)), "the page draws the provider's key");
      await row.screenshot({ path: join(artifacts, "settings-helius-masked.png") });

      await page.getByTestId("settings-database").getByRole("button", { name: "Save", exact: true }).first().click();
      await page.getByText("Helius RPC URL saved successfully").waitFor({ timeout: 10_000 });
      const settings = readFileSync(join(agent.configDir, "settings.conf"), "utf8");
      assert(
        settings.includes(`HELIUS_RPC_URL=${session.rpc.base}/?api-key=${RPC_KEY}\n`),
        "saving the masked URL unchanged lost the stored key",
      );
    });

    const walletSection = page.getByTestId("settings-wallet");

    await check("settings: a wallet is set up and shows its balance", async () => {
      await walletSection.getByPlaceholder("Enter your Solana wallet private key...").fill(wallet.secret);
      await walletSection.getByPlaceholder("Choose a strong encryption password (8+ characters)...").fill(PASSWORD);
      await walletSection.getByPlaceholder("Confirm your encryption password...").fill(PASSWORD);
      // The agent takes only https endpoints from the panel; the balance is
      // read from the loopback provider the settings already name.
      const endpoints = walletSection.locator('input[type="url"]');
      await endpoints.nth(0).fill("");
      await endpoints.nth(1).fill("https://127.0.0.1:9/e2e-quicknode/");
      await walletSection.getByRole("button", { name: "Setup Encrypted Storage" }).click();
      await walletSection.getByText("Wallet Successfully Configured!").waitFor({ timeout: 15_000 });
      await walletSection.getByRole("button", { name: "Manage Wallets" }).click();
      await walletSection.getByText("2.5000 SOL").waitFor({ timeout: 15_000 });
    });

    await check("settings: after a reload the wallet unlocks and shows its balance", async () => {
      await page.reload();
      await openSettings();
      await walletSection.getByPlaceholder("Enter your encryption password...").fill(PASSWORD);
      await walletSection.getByRole("button", { name: "Unlock Wallet" }).click();
      await walletSection.getByText("2.5000 SOL").waitFor({ timeout: 15_000 });
      const status = await invokeFromPage(page, "check_wallet_unlock_status");
      assert(status.is_unlocked === true && status.public_key === wallet.address, `status: ${JSON.stringify(status)}`);
      await walletSection.screenshot({ path: join(artifacts, "settings-wallet-unlocked.png") });
    });

    await check("settings: the wallet's password is changed", async () => {
      await walletSection.getByTitle("Change Password").click();
      await walletSection.getByPlaceholder("Enter your current password...").fill(PASSWORD);
      await walletSection.getByPlaceholder("Choose a new encryption password (8+ characters)...").fill(NEW_PASSWORD);
      await walletSection.getByPlaceholder("Confirm your new password...").fill(NEW_PASSWORD);
      await walletSection.getByRole("button", { name: "Change Password" }).click();
      await walletSection.getByText("Password changed successfully!").waitFor({ timeout: 15_000 });
      assert((await invokeFromPage(page, "verify_encryption_password", { password: NEW_PASSWORD })) === true, "new password refused");
    });

    await check("settings: the wallet details", async () => {
      await walletSection.getByTitle("View Details").click();
      await walletSection.getByText("Wallet Details").waitFor({ timeout: 5_000 });
      await walletSection.getByText(wallet.address).first().waitFor({ timeout: 5_000 });
      await walletSection.screenshot({ path: join(artifacts, "settings-wallet-details.png") });
    });

    await noSecretReachedThePage({ check, session }, [
      ["the private key", wallet.secret],
      ["the RPC provider's key", RPC_KEY],
    ]);
  });
}

// The AI keys, Telegram, and the two clean-ups of the database.
export async function settingsDataChecks({ chromium, check, artifacts }) {
  await inSession(() => openSettingsSession({ chromium, name: "settings" }), { check, name: "settings" }, async (session) => {
    const { page, feed, telegram, ai, openSettings } = session;
    await openSettings();

    await check("settings: an AI key is saved, shown masked, and tested", async () => {
      const card = page.getByTestId("ai-key-card-gemini");
      const field = card.getByLabel("Google Gemini API key", { exact: true });
      assert((await field.getAttribute("autocomplete")) === "off", "the key field offers autocomplete");
      await field.fill(AI_KEY);
      await card.getByRole("button", { name: "Save" }).click();
      await card.getByText("API key saved successfully").waitFor({ timeout: 10_000 });
      assert((await field.inputValue()) === "••••5150", `the field holds ${await field.inputValue()}`);
      const keys = await invokeFromPage(page, "get_ai_api_keys");
      assert(keys.gemini.configured === true && keys.openai.configured === false, `listing: ${JSON.stringify(keys)}`);
      await card.getByRole("button", { name: "Test" }).click();
      await card.getByText("Gemini API key is valid").waitFor({ timeout: 15_000 });
      const sent = ai.requests.at(-1);
      assert(sent?.headers["x-goog-api-key"] === AI_KEY, "the stored key was not the one tested");
      await page.getByTestId("settings-ai").screenshot({ path: join(artifacts, "settings-ai-keys-saved.png") });
    });

    await check("settings: Telegram is enabled, tested and disabled", async () => {
      const section = page.getByTestId("telegram-settings");
      await section.getByPlaceholder("123456789:ABCdefGHIjklMNOpqrsTUVwxyz").fill(BOT_TOKEN);
      await section.getByPlaceholder("123456789", { exact: true }).fill(CHAT_ID);
      await section.getByRole("button", { name: "✅ Enable Notifications" }).click();
      await page.getByText("✅ Telegram notifications enabled and saved!").waitFor({ timeout: 15_000 });
      await section.getByText("✅ Telegram notifications are enabled").waitFor();
      await section.getByText("123456789:••••xyz9").waitFor({ timeout: 5_000 });
      await section.screenshot({ path: join(artifacts, "settings-telegram-enabled.png") });
      await section.getByRole("button", { name: "📨 Send Test" }).click();
      await page.getByText("✅ Test notification sent! Check your Telegram.").waitFor({ timeout: 15_000 });
      const sent = telegram.requests.filter((r) => r.url === `/bot${BOT_TOKEN}/sendMessage`);
      assert(sent.length === 2, `${sent.length} messages reached the bot`);
      assert(sent.every((r) => String(JSON.parse(r.body).chat_id) === CHAT_ID), "a message went to another chat");
      await section.getByRole("button", { name: "🔕 Disable" }).click();
      await page.getByText("Telegram notifications disabled and config removed").waitFor({ timeout: 15_000 });
      await section.getByText("Setup Instructions:").waitFor();
      assert((await invokeFromPage(page, "is_telegram_enabled")) === false, "Telegram still enabled");
    });

    await check("settings: Clean Old Data runs through the dialog and the figures follow", async () => {
      await feed.stop();
      const database = page.getByTestId("settings-database");
      await database.getByRole("button", { name: /Clean Old Data/ }).click();
      const dialog = page.getByRole("dialog", { name: "Clean Old Data" });
      await dialog.getByText("This will help optimize database performance by removing inactive tokens.").waitFor();
      await dialog.screenshot({ path: join(artifacts, "settings-dialog-clean.png") });
      const reloaded = figuresReload(page);
      await dialog.getByRole("button", { name: "Clean Data" }).click();
      await page.getByTestId("settings-message").getByText(/^Cleaned old data: \d+ tokens, \d+ transactions$/).waitFor({ timeout: 15_000 });
      await dialog.waitFor({ state: "detached", timeout: 5_000 });
      await figuresShowTheAnswer(page, await reloaded);
    });

    await check("settings: Clear All Data runs through the dialog and empties the figures", async () => {
      await recordMessages(page, "settings-message");
      const since = await messagesRecorded(page, "settings-message");
      const database = page.getByTestId("settings-database");
      await database.getByRole("button", { name: /Clear All Data/ }).click();
      const dialog = page.getByRole("dialog", { name: "Clear All Data" });
      await dialog.getByText("⚠️ DESTRUCTIVE ACTION WARNING ⚠️").waitFor();
      await page.screenshot({ path: join(artifacts, "settings-dialog-clear-all.png") });
      const reloaded = figuresReload(page);
      await dialog.getByRole("button", { name: "Delete Everything" }).click();
      await messageShown(page, "settings-message", "All database data cleared successfully", since, 30_000);
      await dialog.waitFor({ state: "detached", timeout: 5_000 });
      const after = await figuresShowTheAnswer(page, await reloaded);
      assert(after.tokens === 0 && after.transactions === 0, `left: ${JSON.stringify(after)}`);
      // The clear also resets the token cache: the page may pass through its
      // initialisation screen and draw Settings anew at any moment now, so the
      // picture is of the page, not of an element that may be replaced.
      await database.waitFor({ timeout: 15_000 });
      await page.screenshot({ path: join(artifacts, "settings-database-cleared.png") });
    });

    await noSecretReachedThePage({ check, session }, [
      ["the API key", AI_KEY],
      ["the bot token", BOT_TOKEN],
    ]);
  });
}
