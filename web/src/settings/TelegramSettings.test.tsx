import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import toast, { Toaster } from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { TelegramSettings } from "./TelegramSettings";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const TOKEN = "123456789:AAHfiqksKZ8WmR2zSjiQ7_v4TMAKdiHm9T0";
const MASKED = "123456789:••••m9T0";

function show() {
  return render(
    <>
      <Toaster />
      <TelegramSettings />
    </>,
  );
}

const tokenField = () => screen.getByPlaceholderText("123456789:ABCdefGHIjklMNOpqrsTUVwxyz") as HTMLInputElement;
const chatField = () => screen.getByPlaceholderText("123456789") as HTMLInputElement;
const enableButton = () => screen.getByRole("button", { name: "✅ Enable Notifications" }) as HTMLButtonElement;

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.answer("get_telegram_config", { bot_token: "", chat_id: "", is_configured: false });
  bridge.answer("is_telegram_enabled", false);
});
afterEach(() => {
  act(() => toast.remove());
  vi.restoreAllMocks();
});

describe("TelegramSettings shapes", () => {
  it("shows the setup instructions and empty fields when not enabled", async () => {
    show();
    await waitFor(() => expect(bridge.callsOf("is_telegram_enabled")).toHaveLength(1));
    expect(screen.getByText("📱 Telegram Notifications")).toBeTruthy();
    expect(screen.getByText("Setup Instructions:")).toBeTruthy();
    expect(screen.getByText("@BotFather").tagName).toBe("CODE");
    expect(screen.getByText("/newbot").tagName).toBe("CODE");
    expect(screen.getByText("@userinfobot").tagName).toBe("CODE");
    expect(tokenField().type).toBe("password");
    expect(tokenField().getAttribute("autocomplete")).toBe("off");
    expect(chatField().type).toBe("text");
    expect(enableButton().disabled).toBe(true);
    expect(screen.queryByText("✅ Telegram notifications are enabled")).toBeNull();
  });

  it("shows the badge, the stored token masked and the two buttons when enabled", async () => {
    bridge.answer("get_telegram_config", { bot_token: MASKED, chat_id: "4242", is_configured: true });
    bridge.answer("is_telegram_enabled", true);
    show();
    await screen.findByText("✅ Telegram notifications are enabled");
    await screen.findByText(MASKED);
    expect(screen.getByText("4242")).toBeTruthy();
    expect(screen.getByRole("button", { name: "📨 Send Test" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "🔕 Disable" })).toBeTruthy();
    expect(screen.queryByText("Setup Instructions:")).toBeNull();
  });

  it("fills the chat id of a stored configuration but never the token: enabling needs it typed again", async () => {
    bridge.answer("get_telegram_config", { bot_token: MASKED, chat_id: "4242", is_configured: true });
    show();
    await waitFor(() => expect(chatField().value).toBe("4242"));
    expect(tokenField().value).toBe("");
    expect(screen.getByText(MASKED)).toBeTruthy();
    expect(enableButton().disabled).toBe(true);
  });

  it("leaves the fields empty when the stored configuration is not complete, even if enabled answers true", async () => {
    bridge.answer("get_telegram_config", { bot_token: MASKED, chat_id: "4242", is_configured: false });
    bridge.answer("is_telegram_enabled", true);
    show();
    await screen.findByText("✅ Telegram notifications are enabled");
    expect(screen.queryByText(MASKED)).toBeNull();
    expect(screen.queryByText("4242")).toBeNull();
  });

  it("stays in the setup shape when both loads fail", async () => {
    bridge.fail("get_telegram_config", "Failed to load config: unreadable");
    bridge.fail("is_telegram_enabled", "boom");
    show();
    await waitFor(() => expect(console.error).toHaveBeenCalledTimes(2));
    expect(screen.getByText("Setup Instructions:")).toBeTruthy();
  });
});

describe("TelegramSettings actions", () => {
  it.each([
    ["a blank token", "   ", "4242"],
    ["a blank chat id", TOKEN, "  "],
  ])("refuses %s with a toast and calls nothing", async (_case, token, chat) => {
    show();
    fireEvent.change(tokenField(), { target: { value: token } });
    fireEvent.change(chatField(), { target: { value: chat } });
    expect(enableButton().disabled).toBe(false);
    fireEvent.click(enableButton());
    await screen.findByText("Please fill in both Bot Token and Chat ID");
    expect(bridge.callsOf("setup_telegram_notifications")).toEqual([]);
  });

  it("enables with both texts trimmed, turns to the enabled shape and empties the typed token", async () => {
    const setup = deferred();
    bridge.answer("setup_telegram_notifications", () => setup.promise);
    show();
    fireEvent.change(tokenField(), { target: { value: `  ${TOKEN} ` } });
    fireEvent.change(chatField(), { target: { value: " 4242 " } });
    fireEvent.click(enableButton());
    expect(await screen.findByRole("button", { name: "Setting up..." })).toBeTruthy();
    expect(tokenField().disabled).toBe(true);
    expect(bridge.callsOf("setup_telegram_notifications")).toEqual([{ botToken: TOKEN, chatId: "4242" }]);
    bridge.answer("get_telegram_config", { bot_token: MASKED, chat_id: "4242", is_configured: true });
    await act(async () => setup.resolve("Telegram notifications enabled successfully. Test message sent!"));
    await screen.findByText("✅ Telegram notifications enabled and saved!");
    await screen.findByText(MASKED);
    expect(screen.getByText("✅ Telegram notifications are enabled")).toBeTruthy();
    expect(document.body.innerHTML).not.toContain(TOKEN);
  });

  it("shows the setup failure, stays in the setup shape and still empties the typed token", async () => {
    bridge.fail("setup_telegram_notifications", "Telegram API error: Unauthorized");
    show();
    fireEvent.change(tokenField(), { target: { value: TOKEN } });
    fireEvent.change(chatField(), { target: { value: "4242" } });
    fireEvent.click(enableButton());
    await screen.findByText("❌ Failed to setup Telegram: Telegram API error: Unauthorized");
    expect(tokenField().value).toBe("");
    expect(chatField().value).toBe("4242");
    expect(screen.getByText("Setup Instructions:")).toBeTruthy();
  });

  it.each([
    ["📨 Send Test", "Sending...", "test_telegram_notification", true, "✅ Test notification sent! Check your Telegram."],
    ["📨 Send Test", "Sending...", "test_telegram_notification", false, "❌ Failed to send test: no route"],
    ["🔕 Disable", "Disabling...", "disable_telegram_notifications", false, "Failed to disable: no route"],
  ])("%s (answered: %s) shows its toast", async (button, busyLabel, command, succeeds, toastText) => {
    const answer = deferred();
    bridge.answer("get_telegram_config", { bot_token: MASKED, chat_id: "4242", is_configured: true });
    bridge.answer("is_telegram_enabled", true);
    bridge.answer(command, () => answer.promise);
    show();
    fireEvent.click(await screen.findByRole("button", { name: button }));
    expect(await screen.findByRole("button", { name: busyLabel })).toBeTruthy();
    // One busy flag for both buttons.
    for (const other of screen.getAllByRole("button")) expect((other as HTMLButtonElement).disabled).toBe(true);
    await act(async () => (succeeds ? answer.resolve("ok") : answer.reject("no route")));
    await screen.findByText(toastText);
    expect(screen.getByText("✅ Telegram notifications are enabled")).toBeTruthy();
    expect(bridge.callsOf(command)).toEqual([{}]);
  });

  it("disabling turns back to the setup shape with both fields and the stored token gone", async () => {
    bridge.answer("get_telegram_config", { bot_token: MASKED, chat_id: "4242", is_configured: true });
    bridge.answer("is_telegram_enabled", true);
    bridge.answer("disable_telegram_notifications", "Telegram notifications disabled");
    show();
    fireEvent.click(await screen.findByRole("button", { name: "🔕 Disable" }));
    await screen.findByText("Telegram notifications disabled and config removed");
    expect(screen.getByText("Setup Instructions:")).toBeTruthy();
    expect(chatField().value).toBe("");
    expect(tokenField().value).toBe("");
    expect(screen.queryByText(MASKED)).toBeNull();
  });
});
