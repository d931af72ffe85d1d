import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { AiKeyCards } from "./AiKeyCards";
import { maskKey, readKeyListing, readModelListing } from "./aiKeys";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const OPENAI_KEY = "sk-live-0123456789abcdefWXYZ";
const LISTING = {
  anthropic: { configured: false, masked: "" },
  gemini: { configured: true, masked: "••••7741" },
  openai: { configured: false, masked: "" },
};

const MODELS = {
  anthropic: { setting: "AI_ANTHROPIC_MODEL", value: "", default: "claude-haiku-4-5", model: "claude-haiku-4-5" },
  gemini: { setting: "AI_GEMINI_MODEL", value: "gemini-2.5-flash", default: "gemini-3.5-flash", model: "gemini-2.5-flash" },
  openai: { setting: "AI_OPENAI_MODEL", value: "", default: "gpt-6.1-terra", model: "gpt-6.1-terra" },
};

// The page's busy flag, as the Settings page holds it.
function Host() {
  const [busy, setBusy] = useState(false);
  const runBusy = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  return <AiKeyCards busy={busy} runBusy={runBusy} />;
}

const card = (service: string) => within(screen.getByTestId(`ai-key-card-${service}`));
const field = (service: string) => card(service).getByRole("textbox", { name: /API key$/, hidden: true }) as HTMLInputElement;
const modelField = (service: string) => card(service).getByRole("textbox", { name: /model$/ }) as HTMLInputElement;
const keyField = (service: string) =>
  screen.getByTestId(`ai-key-card-${service}`).querySelector("input") as HTMLInputElement;
const type = (service: string, text: string) => fireEvent.change(keyField(service), { target: { value: text } });

async function showCards() {
  render(<Host />);
  await waitFor(() => expect(keyField("gemini").value).toBe("••••7741"));
}

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.answer("get_ai_api_keys", LISTING);
  bridge.answer("get_ai_models", MODELS);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the agent's model listing", () => {
  it("reads the four texts of each service", () => {
    expect(readModelListing(MODELS)).toEqual(MODELS);
  });
  it.each([
    ["no answer", null],
    ["a service missing", { anthropic: MODELS.anthropic, gemini: MODELS.gemini }],
    ["a member not a text", { ...MODELS, openai: { ...MODELS.openai, model: 4 } }],
  ])("refuses %s", (_case, answer) => {
    expect(readModelListing(answer)).toBeNull();
  });
});

describe("the agent's key listing", () => {
  it.each([
    ["the masked listing", LISTING, { openai: "", anthropic: "", gemini: "••••7741" }],
    ["plain texts", { openai: "a", anthropic: "b", gemini: "c" }, { openai: "a", anthropic: "b", gemini: "c" }],
    ["a mask not marked configured", { openai: { configured: false, masked: "••••1234" } }, { openai: "", anthropic: "", gemini: "" }],
    ["an empty answer", null, { openai: "", anthropic: "", gemini: "" }],
  ])("reads %s", (_case, answer, expected) => {
    expect(readKeyListing(answer)).toEqual(expected);
  });

  it.each([
    ["", ""],
    ["abcd", "••••"],
    ["abcde", "••••bcde"],
    ["key-ÄÖÜß", "••••ÄÖÜß"],
  ])("masks %j as %j", (key, mask) => {
    expect(maskKey(key)).toBe(mask);
  });
});

describe("AiKeyCards", () => {
  it("shows the three cards in order, the stored key only masked, and no autocomplete", async () => {
    await showCards();
    // Each title names the model its service is asked, never one it is not.
    await waitFor(() => expect(screen.getByTestId("ai-model-openai")).toBeTruthy());
    const titles = screen.getAllByRole("heading", { level: 4 }).map((h) => h.textContent);
    expect(titles).toEqual(["OpenAI · gpt-6.1-terra", "Anthropic Claude · claude-haiku-4-5", "Google Gemini · gemini-2.5-flash"]);
    expect(document.body.textContent).not.toContain("GPT-4");
    expect(card("gemini").getByText("Free")).toBeTruthy();
    expect(card("openai").getByText("Paid")).toBeTruthy();
    for (const service of ["openai", "anthropic", "gemini"]) {
      expect(keyField(service).type).toBe("password");
      expect(keyField(service).getAttribute("autocomplete")).toBe("off");
    }
    // The stored key: a check, a delete button, no Save (nothing to save).
    expect(card("gemini").queryByRole("button", { name: "Save" })).toBeNull();
    expect(card("gemini").getByRole("button", { name: "Delete Google Gemini API key" })).toBeTruthy();
    expect(screen.getByTestId("ai-key-card-gemini").querySelector('[data-status="set"]')).toBeTruthy();
    expect(screen.getByTestId("ai-key-card-openai").querySelector('[data-status="empty"]')).toBeTruthy();
    expect(card("openai").queryByRole("button", { name: /Delete/ })).toBeNull();
    expect(screen.getByText("Security Note")).toBeTruthy();
  });

  it("the show toggle reveals the field's text", async () => {
    await showCards();
    fireEvent.click(card("gemini").getByRole("button", { name: "Show API key" }));
    expect(field("gemini").value).toBe("••••7741");
    fireEvent.click(card("gemini").getByRole("button", { name: "Hide API key" }));
    expect(keyField("gemini").type).toBe("password");
  });

  it("leaves every field empty when the listing fails", async () => {
    bridge.fail("get_ai_api_keys", "App not initialized");
    render(<Host />);
    await waitFor(() => expect(console.error).toHaveBeenCalled());
    for (const service of ["openai", "anthropic", "gemini"]) expect(keyField(service).value).toBe("");
  });

  it("saves only its own member, then shows the agent's mask instead of the typed key", async () => {
    await showCards();
    type("gemini", "AIza-unsaved-edit");
    type("openai", OPENAI_KEY);
    const listed = { ...LISTING, openai: { configured: true, masked: "••••WXYZ" } };
    bridge.answer("save_ai_api_keys", () => {
      bridge.answer("get_ai_api_keys", listed);
      return null;
    });
    fireEvent.click(card("openai").getByRole("button", { name: "Save" }));
    await card("openai").findByText("API key saved successfully");
    expect(bridge.callsOf("save_ai_api_keys")).toEqual([{ keys: { openai: OPENAI_KEY } }]);
    expect(keyField("openai").value).toBe("••••WXYZ");
    expect(card("openai").queryByRole("button", { name: "Save" })).toBeNull();
    // The other card's edit stays unsaved, and stays in its own field.
    expect(keyField("gemini").value).toBe("AIza-unsaved-edit");
    expect(card("gemini").getByRole("button", { name: "Save" })).toBeTruthy();
  });

  it("masks the saved key itself when the listing cannot be read again", async () => {
    await showCards();
    type("openai", OPENAI_KEY);
    bridge.answer("save_ai_api_keys", () => {
      bridge.fail("get_ai_api_keys", "busy");
      return null;
    });
    fireEvent.click(card("openai").getByRole("button", { name: "Save" }));
    await card("openai").findByText("API key saved successfully");
    expect(keyField("openai").value).toBe("••••WXYZ");
  });

  it("a failed save reports its text and drops the typed key", async () => {
    await showCards();
    type("openai", OPENAI_KEY);
    bridge.fail("save_ai_api_keys", "Failed to save OpenAI API key: disk full");
    fireEvent.click(card("openai").getByRole("button", { name: "Save" }));
    await card("openai").findByText("Failed to save API key: Failed to save OpenAI API key: disk full");
    expect(keyField("openai").value).toBe("");
  });

  it("a key typed before the stored listing answers stays typed, with its Save", async () => {
    const listing = deferred();
    bridge.answer("get_ai_api_keys", () => listing.promise);
    render(<Host />);
    type("gemini", "AIza-typed-before-the-listing");
    await act(async () => listing.resolve(LISTING));
    expect(keyField("gemini").value).toBe("AIza-typed-before-the-listing");
    expect(card("gemini").getByRole("button", { name: "Save" })).toBeTruthy();
    expect(keyField("openai").value).toBe("");
  });

  it("Save waits for the page's busy flag and is disabled while the field is empty", async () => {
    await showCards();
    const save = deferred();
    bridge.answer("save_ai_api_keys", () => save.promise);
    type("openai", OPENAI_KEY);
    type("anthropic", "sk-ant-1234567");
    fireEvent.click(card("openai").getByRole("button", { name: "Save" }));
    const other = card("anthropic").getByRole("button", { name: "Save" }) as HTMLButtonElement;
    await waitFor(() => expect(other.disabled).toBe(true));
    expect((card("gemini").getByRole("button", { name: /Delete/ }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => save.resolve(null));
    type("anthropic", "");
    expect((card("anthropic").getByRole("button", { name: "Test" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("deletes with only its own member emptied, without asking", async () => {
    await showCards();
    type("openai", "unsaved");
    bridge.answer("save_ai_api_keys", null);
    fireEvent.click(card("gemini").getByRole("button", { name: "Delete Google Gemini API key" }));
    await card("gemini").findByText("API key removed successfully");
    expect(bridge.callsOf("save_ai_api_keys")).toEqual([{ keys: { gemini: "" } }]);
    expect(keyField("gemini").value).toBe("");
    expect(keyField("openai").value).toBe("unsaved");
  });

  it("a failed delete keeps the stored key", async () => {
    await showCards();
    bridge.fail("save_ai_api_keys", "locked");
    fireEvent.click(card("gemini").getByRole("button", { name: "Delete Google Gemini API key" }));
    await card("gemini").findByText("Failed to remove API key: locked");
    expect(keyField("gemini").value).toBe("••••7741");
  });

  it.each([
    ["success with a message", { success: true, message: "Gemini API key is valid" }, "Gemini API key is valid"],
    ["success without a message", { success: true }, "API key is valid and working!"],
    ["success false", { success: false, message: "quota exceeded" }, "API key test failed"],
  ])("a test answered with %s shows its message", async (_case, answer, text) => {
    await showCards();
    bridge.answer("test_ai_api_key", answer);
    fireEvent.click(card("gemini").getByRole("button", { name: "Test" }));
    await card("gemini").findByText(text);
    // The mask stands for the stored key, which the agent tests.
    expect(bridge.callsOf("test_ai_api_key")).toEqual([{ service: "gemini", apiKey: "••••7741" }]);
  });

  it("a failed test shows its text; a typed key is dropped once the test answered", async () => {
    await showCards();
    const test = deferred();
    bridge.answer("test_ai_api_key", () => test.promise);
    type("openai", OPENAI_KEY);
    fireEvent.click(card("openai").getByRole("button", { name: "Test" }));
    expect(await card("openai").findByRole("button", { name: "Testing..." })).toBeTruthy();
    await act(async () => test.reject("OpenAI API key invalid (status: 401 Unauthorized): bad key"));
    await card("openai").findByText("API key test failed: OpenAI API key invalid (status: 401 Unauthorized): bad key");
    expect(bridge.callsOf("test_ai_api_key")).toEqual([{ service: "openai", apiKey: OPENAI_KEY }]);
    expect(keyField("openai").value).toBe("");
  });

  it("a blank key is not tested", async () => {
    await showCards();
    type("openai", "   ");
    fireEvent.click(card("openai").getByRole("button", { name: "Test" }));
    await card("openai").findByText("Please enter an API key to test");
    expect(bridge.callsOf("test_ai_api_key")).toEqual([]);
  });

  it("a card's message clears itself after 5000 ms", async () => {
    await showCards();
    vi.useFakeTimers();
    type("openai", " ");
    fireEvent.click(card("openai").getByRole("button", { name: "Test" }));
    await act(async () => {});
    expect(card("openai").getByText("Please enter an API key to test")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(4999));
    expect(card("openai").queryByText("Please enter an API key to test")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(card("openai").queryByText("Please enter an API key to test")).toBeNull();
  });

  it("shows each model setting with its default, and no model line while the listing is unread", async () => {
    await showCards();
    await waitFor(() => expect(modelField("gemini").value).toBe("gemini-2.5-flash"));
    expect(modelField("openai").value).toBe("");
    expect(modelField("openai").placeholder).toBe("gpt-6.1-terra");
    expect(card("openai").getByText("AI_OPENAI_MODEL: the default, gpt-6.1-terra")).toBeTruthy();
    expect(card("gemini").getByText("AI_GEMINI_MODEL: default gemini-3.5-flash when empty")).toBeTruthy();
    expect(card("openai").queryByRole("button", { name: "Save model" })).toBeNull();
  });

  it("without a model listing the titles name only the provider", async () => {
    bridge.fail("get_ai_models", "Failed to read the settings: permission denied");
    await showCards();
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to load AI models:", "Failed to read the settings: permission denied"));
    const titles = screen.getAllByRole("heading", { level: 4 }).map((h) => h.textContent);
    expect(titles).toEqual(["OpenAI", "Anthropic Claude", "Google Gemini"]);
    expect(card("openai").queryByRole("textbox", { name: /model$/ })).toBeNull();
  });

  it("saves only its own model, trimmed, and names the model the agent now asks", async () => {
    await showCards();
    await waitFor(() => expect(modelField("gemini").value).toBe("gemini-2.5-flash"));
    fireEvent.change(modelField("gemini"), { target: { value: "gemini-3.6-flash-edit" } });
    fireEvent.change(modelField("openai"), { target: { value: " gpt-4.1-mini " } });
    const listed = { ...MODELS, openai: { ...MODELS.openai, value: "gpt-4.1-mini", model: "gpt-4.1-mini" } };
    bridge.answer("save_ai_models", listed);
    fireEvent.click(card("openai").getByRole("button", { name: "Save model" }));
    await card("openai").findByText("Model saved: gpt-4.1-mini");
    expect(bridge.callsOf("save_ai_models")).toEqual([{ models: { openai: "gpt-4.1-mini" } }]);
    expect(screen.getByRole("heading", { level: 4, name: "OpenAI · gpt-4.1-mini" })).toBeTruthy();
    expect(modelField("openai").value).toBe("gpt-4.1-mini");
    expect(card("openai").queryByRole("button", { name: "Save model" })).toBeNull();
    // The other card's edit stays unsaved in its own field.
    expect(modelField("gemini").value).toBe("gemini-3.6-flash-edit");
    expect(card("gemini").getByRole("button", { name: "Save model" })).toBeTruthy();
  });

  it("an emptied model goes back to the default; a refused save keeps the model named", async () => {
    await showCards();
    await waitFor(() => expect(modelField("gemini").value).toBe("gemini-2.5-flash"));
    bridge.fail("save_ai_models", "AI_GEMINI_MODEL: a model name holds no control character (line break, NUL)");
    fireEvent.change(modelField("gemini"), { target: { value: "x" } });
    fireEvent.click(card("gemini").getByRole("button", { name: "Save model" }));
    await card("gemini").findByText("Failed to save model: AI_GEMINI_MODEL: a model name holds no control character (line break, NUL)");
    expect(screen.getByTestId("ai-model-gemini").textContent).toBe(" · gemini-2.5-flash");
    const back = { ...MODELS, gemini: { ...MODELS.gemini, value: "", model: "gemini-3.5-flash" } };
    bridge.answer("save_ai_models", back);
    fireEvent.change(modelField("gemini"), { target: { value: "" } });
    fireEvent.click(card("gemini").getByRole("button", { name: "Save model" }));
    await card("gemini").findByText("Model saved: gemini-3.5-flash");
    expect(bridge.callsOf("save_ai_models").at(-1)).toEqual({ models: { gemini: "" } });
    expect(card("gemini").getByText("AI_GEMINI_MODEL: the default, gemini-3.5-flash")).toBeTruthy();
  });

  it("a shut-down model's test failure is drawn as the agent says it, the service's words escaped as the log shows them", async () => {
    await showCards();
    const said =
      "OpenAI model 'gpt-5-mini' is shut down or unknown to the service (status: 404 Not Found): " +
      '{"error":{"message":"The model `gpt-5-mini` has been deprecated \u202Eevil\u202C","code":"model_not_found"}}';
    bridge.fail("test_ai_api_key", said);
    type("openai", OPENAI_KEY);
    fireEvent.click(card("openai").getByRole("button", { name: "Test" }));
    const shown = await card("openai").findByText(/is shut down or unknown to the service/);
    expect(shown.textContent).toBe(
      "API key test failed: OpenAI model 'gpt-5-mini' is shut down or unknown to the service (status: 404 Not Found): " +
        '{"error":{"message":"The model `gpt-5-mini` has been deprecated \\u{202e}evil\\u{202c}","code":"model_not_found"}}',
    );
    expect(shown.textContent).not.toMatch(/[\u202A-\u202E]/);
  });

  it("opens the provider's key page through the opener", async () => {
    await showCards();
    bridge.answer("open_url", null);
    fireEvent.click(card("anthropic").getByRole("button", { name: "console.anthropic.com" }));
    await waitFor(() => expect(bridge.callsOf("open_url")).toEqual([{ url: "https://console.anthropic.com/settings/keys" }]));
  });
});
