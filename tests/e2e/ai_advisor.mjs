// Browser checks of the AI advisor against the real agent, whose settings
// point the three AI services at a loopback fake started here (it answers in
// each service's own reply shape, refuses a model OpenAI has shut down as
// OpenAI does, and records what it receives): the welcome page with each
// service's model named, an answer shown as sections, then a cut answer shown
// as text in the fallback panel; a settings file naming the shut-down OpenAI
// model is said so, naming its setting, by the key card and the advisor, and
// the card changes the model back to the default. A screenshot of each; the
// stored keys never show in the agent's output, and reach the fake only in
// their headers.
//
//   import { aiAdvisorChecks } from "./ai_advisor.mjs";
//   await aiAdvisorChecks({ chromium, check, artifacts });
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startAgent, startFeedFake } from "./agent.mjs";
import { assert, endSession, invokeFromPage } from "./page.mjs";

const KEY = "AIzaSy-e2e-advisor-KEY-7741";
const OPENAI_KEY = "sk-proj-e2e-advisor-KEY-3390";
// OpenAI shut these down on 2026-12-11.
const SHUT_DOWN = new Set(["gpt-5-mini", "gpt-5-mini-2025-08-07"]);

const STRUCTURED = {
  performance_summary: {
    overall_rating: "Good",
    confidence_level: 80,
    key_strengths: ["Quick exits on fading scores"],
    main_weaknesses: ["Entries late in the pump"],
    immediate_actions: ["Raise the entry threshold"],
  },
  strategy_analysis: {
    global_parameters: [
      {
        parameter: "stop_loss_pct",
        current_value: "20",
        recommended_value: "12",
        reason: "Losses ran past the stop",
        expected_improvement: "Reduce max drawdown by 25%",
        category: "risk_management",
      },
    ],
  },
  token_metrics: {
    key_indicators: [{ metric: "liquidity_threshold", recommended_range: "20000-80000 USD", importance: "Critical", reason: "Exits" }],
  },
};
// Braces balance, so the agent hands it on; the list is never closed.
const CUT = '{"performance_summary":{"overall_rating":"Good","key_strengths":["Quick exits", "Tight stops"}}';

// The three services on one loopback origin: every POST is recorded and
// answered with the reply of the current text, OpenAI's in its own shape (a
// shut-down model refused as OpenAI refuses it), the others in Gemini's.
function startAiFake() {
  const requests = [];
  let text = JSON.stringify(STRUCTURED);
  const answer = (res, status, reply) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(reply));
  };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url === "/v1/chat/completions") {
        const { model } = JSON.parse(body);
        if (SHUT_DOWN.has(model)) {
          const message = `The model \`${model}\` has been deprecated, learn more here: https://platform.openai.com/docs/deprecations`;
          answer(res, 404, { error: { message, type: "invalid_request_error", param: null, code: "model_not_found" } });
          return;
        }
        answer(res, 200, { choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }] });
        return;
      }
      answer(res, 200, { candidates: [{ content: { role: "model", parts: [{ text }] }, finishReason: "STOP" }] });
    });
  });
  return new Promise((resolveStart) => {
    server.listen(0, "127.0.0.1", () => {
      resolveStart({
        base: `http://127.0.0.1:${server.address().port}`,
        requests,
        answerWith: (next) => (text = next),
        stop: () => new Promise((r) => server.close(r)),
      });
    });
  });
}

export async function aiAdvisorChecks({ chromium, check, artifacts }) {
  let feed;
  let agent;
  let browser;
  let fake;
  try {
    fake = await startAiFake();
    feed = await startFeedFake({ tokens: 4, tradesPerSecond: 2, seed: 5 });
    agent = await startAgent({
      feed,
      configured: true,
      settings: [`AI_ANTHROPIC_URL=${fake.base}`, `AI_OPENAI_URL=${fake.base}`, `AI_GEMINI_URL=${fake.base}`],
    });
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(agent.url);
    await page.waitForFunction(() => sessionStorage.getItem("vexarin.session") !== null, null, { timeout: 15_000 });

    await check("ai advisor: a stored key is listed only masked", async () => {
      await invokeFromPage(page, "save_ai_api_keys", { keys: { gemini: KEY } });
      const keys = await invokeFromPage(page, "get_ai_api_keys");
      assert(keys.gemini.configured === true && keys.gemini.masked === "••••7741", `listing: ${JSON.stringify(keys)}`);
    });

    const openAdvisor = async () => {
      await page.getByRole("button", { name: "AI-powered trading analysis and recommendations" }).click({ timeout: 90_000 });
      await page.getByText("Welcome to AI Trading Advisor").waitFor({ timeout: 15_000 });
    };
    const openSettings = () => page.getByRole("button", { name: "Configure application preferences" }).click();
    // Picks a service by the label that names its model (the listing arrives after the view).
    const pick = async (label) => {
      await page.getByRole("combobox").click();
      await page.getByRole("option", { name: label }).click({ timeout: 15_000 });
    };

    await check("ai advisor: the welcome page names each service's model", async () => {
      await openAdvisor();
      await page.getByRole("combobox").getByText("🚀 Google Gemini · gemini-3.5-flash (Fast & Free)").waitFor({ timeout: 15_000 });
      await page.getByRole("combobox").click();
      await page.getByRole("option", { name: "💎 OpenAI · gpt-6.1-terra (Paid)" }).waitFor();
      await page.getByRole("option", { name: "🧠 Claude · claude-haiku-4-5 (Paid)" }).waitFor();
      await page.screenshot({ path: join(artifacts, "ai-welcome.png") });
      await page.keyboard.press("Escape");
      assert(!(await page.locator("body").innerText()).includes("GPT-4"), "the page names GPT-4");
    });

    await check("ai advisor: an answer shown as sections", async () => {
      await page.getByRole("button", { name: /Get AI Analysis/ }).click();
      await page.getByText("Global Parameter Recommendations").waitFor({ timeout: 30_000 });
      await page.getByText("Performance Summary").waitFor();
      await page.getByText("Key Token Metrics").waitFor();
      await page.screenshot({ path: join(artifacts, "ai-structured.png"), fullPage: true });
      const sent = fake.requests.at(-1);
      assert(sent.url === "/v1beta/models/gemini-3.5-flash:generateContent", `path: ${sent.url}`);
      assert(sent.headers["x-goog-api-key"] === KEY, "the key did not travel in its header");
      assert(JSON.parse(sent.body).contents[0].parts[0].text.includes("## TRADING PERFORMANCE SUMMARY (30 days)"), "no prompt");
    });

    await check("ai advisor: a cut answer falls back to text", async () => {
      fake.answerWith(CUT);
      await page.getByRole("button", { name: /Refresh/ }).click();
      await page.getByText(/\(Incomplete Response\)/).waitFor({ timeout: 30_000 });
      await page.getByRole("heading", { name: "Response Truncated" }).waitFor();
      await page.getByText(CUT).waitFor();
      await page.screenshot({ path: join(artifacts, "ai-fallback.png"), fullPage: true });
    });

    await check("ai advisor: a shut-down model is said so by the key card and the advisor, naming its setting", async () => {
      // A settings file of the previous version, whose OpenAI default is shut down.
      await invokeFromPage(page, "save_ai_api_keys", { keys: { openai: OPENAI_KEY } });
      await invokeFromPage(page, "save_ai_models", { models: { openai: "gpt-5-mini" } });
      await openSettings();
      const card = page.getByTestId("ai-key-card-openai");
      await card.getByRole("heading", { name: "OpenAI · gpt-5-mini" }).waitFor({ timeout: 15_000 });
      await card.getByRole("button", { name: "Test" }).click();
      const said = card.getByText(/is shut down or unknown to the service/);
      await said.waitFor({ timeout: 15_000 });
      const cardText = await said.innerText();
      assert(cardText.startsWith("API key test failed: OpenAI model 'gpt-5-mini' is shut down or unknown"), `card: ${cardText}`);
      assert(cardText.includes("has been deprecated") && cardText.includes("Set AI_OPENAI_MODEL"), `card: ${cardText}`);
      assert(!cardText.includes("key invalid"), `card: ${cardText}`);
      await card.screenshot({ path: join(artifacts, "ai-card-shut-down-model.png") });

      await openAdvisor();
      await pick("💎 OpenAI · gpt-5-mini (Paid)");
      await page.getByRole("button", { name: /Get AI Analysis/ }).click();
      await page.getByRole("heading", { name: "AI Service Error" }).waitFor({ timeout: 30_000 });
      const shown = await page.getByRole("alert").innerText();
      assert(shown.includes("OpenAI model 'gpt-5-mini' is shut down or unknown to the service (status: 404 Not Found)"), `advisor: ${shown}`);
      assert(shown.includes("Set AI_OPENAI_MODEL") && !shown.includes("key invalid"), `advisor: ${shown}`);
      await page.screenshot({ path: join(artifacts, "ai-shut-down-model.png"), fullPage: true });
    });

    await check("ai advisor: the key card changes the model back to its default, which the advisor then asks", async () => {
      await openSettings();
      const card = page.getByTestId("ai-key-card-openai");
      await card.getByLabel("OpenAI model").fill("");
      await card.getByRole("button", { name: "Save model" }).click();
      await card.getByText("Model saved: gpt-6.1-terra").waitFor({ timeout: 10_000 });
      await card.getByRole("heading", { name: "OpenAI · gpt-6.1-terra" }).waitFor();
      const models = await invokeFromPage(page, "get_ai_models");
      assert(models.openai.value === "" && models.openai.model === "gpt-6.1-terra", `listing: ${JSON.stringify(models)}`);

      fake.answerWith(JSON.stringify(STRUCTURED));
      await openAdvisor();
      await pick("💎 OpenAI · gpt-6.1-terra (Paid)");
      await page.getByRole("button", { name: /Get AI Analysis/ }).click();
      await page.getByText("Global Parameter Recommendations").waitFor({ timeout: 30_000 });
      const sent = fake.requests.at(-1);
      assert(sent.url === "/v1/chat/completions", `path: ${sent.url}`);
      assert(JSON.parse(sent.body).model === "gpt-6.1-terra", `model: ${JSON.parse(sent.body).model}`);
      assert(sent.headers.authorization === `Bearer ${OPENAI_KEY}`, "the OpenAI key did not travel in its header");
    });

    await check("ai advisor: the key never shows in the agent's output, log or files but its seal", async () => {
      assert(agent.output().includes("AI PROMPT BEING SENT"), "the prompt block is missing from the output");
      for (const key of [KEY, OPENAI_KEY]) assert(!agent.output().includes(key), "a key shows in the agent's output");
      // The database holds only the sealed text; no file of the configuration
      // directory (log, settings, database and its journal) holds the key.
      for (const name of readdirSync(agent.configDir)) {
        const file = join(agent.configDir, name);
        for (const key of [KEY, OPENAI_KEY]) {
          if (statSync(file).isFile()) assert(!readFileSync(file).includes(key), `a key shows in ${name}`);
        }
      }
      assert(fake.requests.every((r) => ![KEY, OPENAI_KEY].some((key) => r.url.includes(key))), "a key travelled in a URL");
    });
  } catch (error) {
    await check("ai advisor: setup", async () => {
      throw error;
    });
  } finally {
    await endSession({ browser, agent, fakes: [feed, fake] });
  }
}
