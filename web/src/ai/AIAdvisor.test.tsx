import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { AIAdvisor } from "./AIAdvisor";
import { buildReport } from "./report";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const DATA = '{"trades":[]}';
const STRUCTURED = JSON.stringify({
  performance_summary: { overall_rating: "Good", confidence_level: 80, key_strengths: ["Fast exits"], main_weaknesses: [] },
  strategy_analysis: {
    global_parameters: [
      { parameter: "stop_loss_pct", category: "risk_management", current_value: "20", recommended_value: "12", reason: "r", expected_improvement: "e" },
    ],
  },
});

const MODELS = {
  anthropic: { setting: "AI_ANTHROPIC_MODEL", value: "", default: "claude-haiku-4-5", model: "claude-haiku-4-5" },
  gemini: { setting: "AI_GEMINI_MODEL", value: "", default: "gemini-3.5-flash", model: "gemini-3.5-flash" },
  openai: { setting: "AI_OPENAI_MODEL", value: "gpt-4.1-mini", default: "gpt-6.1-terra", model: "gpt-4.1-mini" },
};

beforeEach(() => {
  bridge.reset();
  bridge.answer("get_ai_analysis_data", DATA);
  bridge.answer("get_ai_models", MODELS);
});
afterEach(() => vi.restoreAllMocks());

const getAnalysis = () => fireEvent.click(screen.getByRole("button", { name: /Get AI Analysis/ }));

describe("AIAdvisor", () => {
  it("starts on the welcome page and asks for a kept analysis, ignoring the refusal", async () => {
    render(<AIAdvisor />);
    expect(screen.getByRole("heading", { level: 2, name: "AI Trading Advisor" })).toBeTruthy();
    expect(screen.getByText("Welcome to AI Trading Advisor")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("get_cached_ai_analysis")).toHaveLength(1));
    expect(screen.getByText("Welcome to AI Trading Advisor")).toBeTruthy();
  });

  it("sends the 30-day data to the chosen service and shows the sections", async () => {
    bridge.answer("get_ai_trading_advice", STRUCTURED);
    render(<AIAdvisor />);
    fireEvent.click(screen.getByRole("combobox"));
    fireEvent.click(await screen.findByRole("option", { name: "🧠 Claude · claude-haiku-4-5 (Paid)" }));
    getAnalysis();
    await screen.findByText("Performance Summary");
    expect(bridge.callsOf("get_ai_analysis_data")).toEqual([{ daysBack: 30 }]);
    expect(bridge.callsOf("get_ai_trading_advice")).toEqual([{ aiService: "anthropic", tradingData: DATA }]);
    expect(screen.getByText("Global Parameter Recommendations")).toBeTruthy();
    expect(screen.getByText("80% Confidence")).toBeTruthy();
    expect(bridge.callsOf("cache_ai_analysis")[0]).toMatchObject({ analysis: STRUCTURED });
  });

  it("shows only the metrics of a document that has only them", async () => {
    bridge.answer("get_ai_trading_advice", '{"token_metrics":{"key_indicators":[{"metric":"liquidity","importance":"Critical"}]}}');
    render(<AIAdvisor />);
    getAnalysis();
    await screen.findByText("Key Token Metrics");
    expect(screen.queryByText("Performance Summary")).toBeNull();
    expect(screen.queryByText("Global Parameter Recommendations")).toBeNull();
  });

  it("drops the answer of an older run that arrives after the newer one's", async () => {
    const pending = [deferred<string>(), deferred<string>(), deferred<string>()];
    let n = 0;
    bridge.answer("get_ai_trading_advice", () => pending[n++].promise);
    render(<AIAdvisor />);
    getAnalysis();
    await act(async () => pending[0].resolve(STRUCTURED));
    await screen.findByText("Performance Summary");
    // Two refreshes overlap: run 2 is older than run 3.
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    await waitFor(() => expect(bridge.callsOf("get_ai_trading_advice")).toHaveLength(3));
    await act(async () => pending[2].resolve("plain words, no braces"));
    await screen.findByText(/\(Parse Error\)/);
    await act(async () => pending[1].resolve(STRUCTURED));
    expect(screen.getByText(/\(Parse Error\)/)).toBeTruthy();
    expect(screen.queryByText("Performance Summary")).toBeNull();
  });

  it("shows a cut answer in the fallback panel with the truncation box", async () => {
    bridge.answer("get_ai_trading_advice", '{"performance_summary":{"overall_rating":"Good"}');
    render(<AIAdvisor />);
    getAnalysis();
    await screen.findByText(/\(Incomplete Response\)/);
    expect(screen.getByRole("heading", { name: "Response Truncated" })).toBeTruthy();
    expect(screen.getByText('{"performance_summary":{"overall_rating":"Good"}')).toBeTruthy();
  });

  it("shows a failure's text under AI Service Error", async () => {
    bridge.fail("get_ai_trading_advice", "No API key found for service: gemini");
    render(<AIAdvisor />);
    getAnalysis();
    await screen.findByRole("heading", { name: "AI Service Error" });
    expect(screen.getByText("No API key found for service: gemini")).toBeTruthy();
  });

  it("names the model each service is asked, once the agent listed them", async () => {
    render(<AIAdvisor />);
    await screen.findByRole("combobox", { name: "Select timeframe" });
    await waitFor(() => expect(screen.getByRole("combobox").textContent).toContain("🚀 Google Gemini · gemini-3.5-flash (Fast & Free)"));
    fireEvent.click(screen.getByRole("combobox"));
    const labels = screen.getAllByRole("option").map((o) => o.textContent);
    expect(labels).toEqual([
      "🚀 Google Gemini · gemini-3.5-flash (Fast & Free)",
      "💎 OpenAI · gpt-4.1-mini (Paid)",
      "🧠 Claude · claude-haiku-4-5 (Paid)",
    ]);
    expect(document.body.textContent).not.toContain("GPT-4");
  });

  it("without the model listing the labels name only the services", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.fail("get_ai_models", "Failed to read the settings: permission denied");
    render(<AIAdvisor />);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to load AI models:", "Failed to read the settings: permission denied"));
    fireEvent.click(screen.getByRole("combobox"));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "🚀 Google Gemini (Fast & Free)",
      "💎 OpenAI (Paid)",
      "🧠 Claude (Paid)",
    ]);
  });

  it("draws a service's words in a failure and in a text answer as the log shows them", async () => {
    bridge.fail(
      "get_ai_trading_advice",
      "OpenAI model 'gpt-5-mini' is shut down or unknown to the service (status: 404 Not Found): {\"error\":\"gone \u202Eevil\"}",
    );
    render(<AIAdvisor />);
    getAnalysis();
    await screen.findByRole("heading", { name: "AI Service Error" });
    expect(
      screen.getByText('OpenAI model \'gpt-5-mini\' is shut down or unknown to the service (status: 404 Not Found): {"error":"gone \\u{202e}evil"}'),
    ).toBeTruthy();
    bridge.answer("get_ai_trading_advice", "Raise the stop \u202Eloss\u2066 now");
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await screen.findByText(/\(Parse Error\)/);
    expect(screen.getByText("Raise the stop \\u{202e}loss\\u{2066} now")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });

  it("exports the report with the answer escaped and logs the refusal", async () => {
    const hostile = '{"summary":"</pre><script>alert(1)</script><img src=x onerror=alert(2)>"}';
    bridge.answer("get_ai_trading_advice", hostile);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<AIAdvisor />);
    getAnalysis();
    await screen.findByText(/\(Text Format\)/);
    expect(document.querySelector("script")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Export HTML\/PDF/ }));
    await waitFor(() => expect(logged).toHaveBeenCalled());
    const [call] = bridge.callsOf("export_html_report");
    expect(call.filename).toMatch(/^vexarin-ai-analysis-\d+\.html$/);
    const content = String(call.content);
    expect(content).not.toContain("<script>");
    expect(content).not.toContain("<img");
    expect(content).toContain("&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
    expect(content.match(/<pre>/g)).toHaveLength(1);
  });
});

describe("the exported report", () => {
  it("names the service and writes a JSON value with two-space indentation", () => {
    const html = buildReport({ a: "<b>" }, "openai", new Date(0), new Date(0));
    expect(html).toContain("<title>Vexarin AI Trading Analysis Report</title>");
    expect(html).toContain("<strong>AI Service:</strong> Openai");
    expect(html).toContain('<pre>{\n  &quot;a&quot;: &quot;&lt;b&gt;&quot;\n}</pre>');
  });
});
