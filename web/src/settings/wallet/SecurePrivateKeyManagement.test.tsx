import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../../testing/fakeBridge";
import { SecurePrivateKeyManagement } from "./SecurePrivateKeyManagement";
import {
  actions, button, ENCRYPTED, field, fillSetup, HELIUS_URL, heading, KEY, LEGACY, messageText, NEW_PASSWORD, NOTHING,
  PASSWORD, PUBLIC, QUICKNODE_URL, renderPanel, scriptAgent, type SetupValues, type Status, user, walletPanelHooks,
} from "./testing/walletPanel";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

walletPanelHooks();

describe("loading", () => {
  it.each<[string, Status, string]>([
    ["an encrypted key", ENCRYPTED, "🔓 Unlock Encrypted Wallet"],
    ["only a plain-text key", LEGACY, "🔄 Migrate to Encrypted Storage"],
    ["no key", NOTHING, "🔐 Setup Encrypted Private Key Storage"],
    ["both keys", { has_encrypted_key: true, has_legacy_key: true }, "🔓 Unlock Encrypted Wallet"],
  ])("with %s the panel shows %s", async (_what, initial, title) => {
    await renderPanel(initial);
    expect(heading(title)).not.toBeNull();
    expect(messageText()).toBeNull();
  });

  it("keeps the wallet list and says so when the status cannot be read", async () => {
    scriptAgent(NOTHING);
    bridge.fail("get_encryption_status", "settings unreadable");
    render(<SecurePrivateKeyManagement />);
    await waitFor(() => expect(messageText()).toBe("Failed to load encryption status"));
    expect(heading("Wallet Management")).not.toBeNull();
    expect(screen.getByText("Loading...")).toBeTruthy();
  });

  it("fills the RPC fields from the configuration, and leaves them empty when it fails", async () => {
    await renderPanel(NOTHING, { helius_rpc: HELIUS_URL, quicknode_rpc: QUICKNODE_URL });
    expect(field("Helius RPC URL (Optional):").value).toBe(HELIUS_URL);
    expect(field("QuickNode RPC URL (Optional):").value).toBe(QUICKNODE_URL);
    cleanup();

    scriptAgent(NOTHING);
    bridge.fail("get_current_config", "no settings");
    render(<SecurePrivateKeyManagement />);
    await waitFor(() => expect(heading("🔐 Setup Encrypted Private Key Storage")).not.toBeNull());
    expect(field("Helius RPC URL (Optional):").value).toBe("");
    expect(messageText()).toBeNull();
  });
});

describe("setup", () => {
  it.each<[string, SetupValues, string]>([
    ["a key of blanks", { key: "   " }, "Please enter a private key"],
    ["a seven-character password", { password: "seven77" }, "Password must be at least 8 characters"],
    // Seven characters for the agent, fourteen UTF-16 units for JavaScript.
    ["seven emoji", { password: "🔑🔑🔑🔑🔑🔑🔑" }, "Password must be at least 8 characters"],
    ["a confirmation that differs", { confirm: PASSWORD + "!" }, "Passwords do not match"],
    ["RPC fields of blanks", { helius: "   ", quicknode: "" }, ""],
    // The agent would refuse these after the key was stored: the form refuses them first, in its words.
    [
      "a Helius URL in plain http to another machine",
      { helius: "http://rpc.example/?api-key=k" },
      "Helius RPC URL must start with https:// (http:// only for a loopback host: localhost, 127.0.0.0/8 or [::1])",
    ],
    ["a QuickNode URL without a host", { quicknode: "https:///k3y" }, "QuickNode RPC URL is not a valid address"],
  ])("refuses %s before any command", async (_what, values, problem) => {
    await renderPanel(NOTHING);
    await fillSetup(values);
    const setup = button("Setup Encrypted Storage");
    if (problem === "") {
      expect(setup.disabled).toBe(true);
      expect(screen.getByText("At least one RPC endpoint is required for balance checking")).toBeTruthy();
    } else {
      await user.click(setup);
      expect(messageText()).toBe(problem);
    }
    expect(actions()).toEqual([]);
    // Nothing was sent: what was typed stays for the user to correct.
    expect(field("Private Key (Base58 encoded):").value).toBe(values.key ?? KEY);
  });

  it.each<[string, keyof SetupValues | null]>([
    ["the key", "key"],
    ["the password", "password"],
    ["the confirmation", "confirm"],
    ["both RPC fields", "quicknode"],
  ])("keeps the button disabled while %s is empty", async (_what, empty) => {
    await renderPanel(NOTHING);
    await fillSetup(empty ? { [empty]: "" } : {});
    expect(button("Setup Encrypted Storage").disabled).toBe(true);
  });

  it.each<[string, SetupValues]>([
    ["eight characters and only QuickNode", { password: "eight888" }],
    ["a password of eight blanks", { password: "        " }],
    ["only Helius", { helius: HELIUS_URL, quicknode: "" }],
    ["the loopback market's Helius URL", { helius: "http://127.0.0.1:41234/?api-key=loopback-market", quicknode: "" }],
  ])("stores the wallet with %s", async (_what, values) => {
    await renderPanel(NOTHING);
    const configured = vi.fn();
    window.addEventListener("wallet-configured", configured);
    await fillSetup(values);
    await user.click(button("Setup Encrypted Storage"));

    const v = { password: PASSWORD, helius: "", quicknode: QUICKNODE_URL, ...values };
    expect(actions()).toEqual(["extract_public_key", "save_encrypted_private_key", "update_rpc_settings"]);
    expect(bridge.callsOf("extract_public_key")).toEqual([{ privateKey: KEY }]);
    expect(bridge.callsOf("save_encrypted_private_key")).toEqual([{ privateKey: KEY, password: v.password }]);
    expect(bridge.callsOf("update_rpc_settings")).toEqual([{ heliusRpc: v.helius, quicknodeRpc: v.quicknode }]);
    await waitFor(() => expect(heading("Wallet Successfully Configured!")).not.toBeNull());
    expect(screen.getByText("Your private key is now encrypted and secure.")).toBeTruthy();
    expect(configured).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("get_wallet_balance_simple")).toEqual([{ publicKey: PUBLIC }]);
    // The status is read again, the form stays on the success page.
    expect(bridge.callsOf("get_encryption_status")).toHaveLength(2);
    window.removeEventListener("wallet-configured", configured);

    await user.click(button("Manage Wallets"));
    expect(heading("Wallet Management")).not.toBeNull();
    expect(screen.getByText("7xKXtg2C...uJosgAsU")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("wallet-sol-balance").textContent).toBe("1.5000 SOL"));
    expect(screen.getByText("1,234,567")).toBeTruthy();
  });

  it("ends at a key the agent refuses, storing nothing and emptying the secret fields", async () => {
    await renderPanel(NOTHING);
    bridge.fail("extract_public_key", "Invalid private key format. Expected base58 string or JSON array of 32 or 64 bytes");
    await fillSetup({ key: "not-a-key" });
    await user.click(button("Setup Encrypted Storage"));
    await waitFor(() =>
      expect(messageText()).toBe("Failed to configure encrypted wallet: Error: Invalid private key format"),
    );
    expect(actions()).toEqual(["extract_public_key"]);
    expect(heading("🔐 Setup Encrypted Private Key Storage")).not.toBeNull();
    for (const label of ["Private Key (Base58 encoded):", "Encryption Password:", "Confirm Password:"]) {
      expect(field(label).value).toBe("");
    }
    expect(field("QuickNode RPC URL (Optional):").value).toBe(QUICKNODE_URL);
  });

  it.each([
    ["save_encrypted_private_key", "Failed to save encrypted private key: disk full"],
    ["update_rpc_settings", "QuickNode RPC URL must start with https://"],
  ])("shows the failure of %s and stays on the form", async (command, error) => {
    await renderPanel(NOTHING);
    bridge.fail(command, error);
    const configured = vi.fn();
    window.addEventListener("wallet-configured", configured);
    await fillSetup({});
    await user.click(button("Setup Encrypted Storage"));
    await waitFor(() => expect(messageText()).toBe(`Failed to configure encrypted wallet: ${error}`));
    expect(heading("🔐 Setup Encrypted Private Key Storage")).not.toBeNull();
    expect(configured).not.toHaveBeenCalled();
    window.removeEventListener("wallet-configured", configured);
  });

  it("over a stored key (Change Wallet) asks for its current password and sends it", async () => {
    await renderPanel(ENCRYPTED);
    await user.type(field("Encryption Password:"), PASSWORD);
    await user.click(button("Unlock Wallet"));
    await user.click(await screen.findByRole("button", { name: "Change Wallet" }));
    expect(heading("🔐 Setup Encrypted Private Key Storage")).not.toBeNull();

    await fillSetup({ current: "", password: NEW_PASSWORD });
    expect(button("Setup Encrypted Storage").disabled).toBe(true);
    await fillSetup({ current: "   ", password: NEW_PASSWORD });
    await user.click(button("Setup Encrypted Storage"));
    expect(messageText()).toBe("Please enter your current password");
    expect(bridge.callsOf("save_encrypted_private_key")).toEqual([]);

    await fillSetup({ current: PASSWORD, password: NEW_PASSWORD });
    await user.click(button("Setup Encrypted Storage"));
    await waitFor(() => expect(heading("Wallet Successfully Configured!")).not.toBeNull());
    expect(bridge.callsOf("save_encrypted_private_key")).toEqual([
      { privateKey: KEY, password: NEW_PASSWORD, currentPassword: PASSWORD },
    ]);
  });

  it("shows the busy label while the key is being stored and takes one click only", async () => {
    await renderPanel(NOTHING);
    const saved = deferred();
    bridge.answer("save_encrypted_private_key", () => saved.promise);
    await fillSetup({});
    await user.click(button("Setup Encrypted Storage"));
    expect(button("Encrypting...").disabled).toBe(true);
    await user.click(button("Encrypting..."));
    await act(async () => saved.resolve("Private key encrypted and saved successfully"));
    expect(bridge.callsOf("save_encrypted_private_key")).toHaveLength(1);
    await waitFor(() => expect(heading("Wallet Successfully Configured!")).not.toBeNull());
  });

  it("states the real scheme, no grand words, and opens provider sites only through the shell plugin", async () => {
    await renderPanel(NOTHING);
    expect(screen.getByText("Configure your Solana wallet with encryption for secure REAL mode trading")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/military/i);
    await user.click(button("helius.dev"));
    await user.click(button("quicknode.com"));
    expect(bridge.callsOf("plugin:shell|open")).toEqual([
      { path: "https://www.helius.dev/" },
      { path: "https://www.quicknode.com/" },
    ]);
    expect(field("Helius RPC URL (Optional):").placeholder).toBe("https://mainnet.helius-rpc.com/?api-key=YOUR_API_KEY");
    expect(field("QuickNode RPC URL (Optional):").placeholder).toMatch(/\/YOUR_API_KEY\/$/);

    // A failing opener is only logged; the page opens nothing itself.
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    bridge.fail("plugin:shell|open", "Not allowed to open");
    await user.click(button("helius.dev"));
    expect(opened).not.toHaveBeenCalled();
    expect(messageText()).toBeNull();
  });
});
