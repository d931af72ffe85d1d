import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../../testing/fakeBridge";
import { REMOVE_CONFIRMATION, SecurePrivateKeyManagement } from "./SecurePrivateKeyManagement";
import { heldTexts } from "./testing/componentState";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

const KEY = "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw9hHXn2nQ8ZbRT9Xb7YLUmQjEvNk5E1x6JjxV2zAAh8Km3";
const PUBLIC = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
const PASSWORD = "correct horse";
const NEW_PASSWORD = "battery staple";
const QUICKNODE_URL = "https://example.solana-mainnet.quiknode.pro/k3y/";
const HELIUS_URL = "https://mainnet.helius-rpc.com/?api-key=h3l";

type Status = { has_encrypted_key: boolean; has_legacy_key: boolean };
const NOTHING: Status = { has_encrypted_key: false, has_legacy_key: false };
const ENCRYPTED: Status = { has_encrypted_key: true, has_legacy_key: false };
const LEGACY: Status = { has_encrypted_key: false, has_legacy_key: true };

// The agent's stored status; actions that change it change this.
let status: Status;

// The commands every test meets; each test changes what it exercises.
function scriptAgent(initial: Status, config = { helius_rpc: "", quicknode_rpc: "" }) {
  status = { ...initial };
  bridge
    .answer("get_encryption_status", () => ({ ...status, public_key: null }))
    .answer("get_current_config", config)
    .answer("extract_public_key", () => ({ publicKey: PUBLIC }))
    .answer("save_encrypted_private_key", () => {
      status = ENCRYPTED;
      return "Private key encrypted and saved successfully";
    })
    .answer("update_rpc_settings", "RPC settings updated successfully")
    .answer("unlock_wallet_for_trading", {
      success: true,
      public_key: PUBLIC,
      wallet_info: { mode: "REAL", sol_balance: 9 },
      needs_unlock: false,
    })
    .answer("get_wallet_balance_simple", {
      mode: "REAL",
      sol_balance: 0,
      total_lamports: "1500000000",
      vexarin_tokens: 1234567,
      last_rpc_sync: Date.UTC(2026, 0, 2, 3, 4, 5),
    })
    .answer("get_wallet_balance", { mode: "SIMULATION", balance: 5 })
    .answer("migrate_to_encrypted_storage", () => {
      status = ENCRYPTED;
      return "Successfully migrated to encrypted storage";
    })
    .answer("change_encryption_password", "Encryption password changed successfully")
    .answer("remove_encrypted_private_key", () => {
      status = NOTHING;
      return "Encrypted private key removed successfully";
    })
    .answer("plugin:shell|open", null);
}

const LOADS = ["get_encryption_status", "get_current_config", "get_wallet_balance_simple", "get_wallet_balance"];
/** The commands called besides the loads. */
const actions = () => bridge.calls.map((c) => c.command).filter((c) => !LOADS.includes(c));

let user: ReturnType<typeof userEvent.setup>;
let consoleLines: unknown[][];

beforeEach(() => {
  bridge.reset();
  user = userEvent.setup();
  consoleLines = [];
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      consoleLines.push(args);
    });
  }
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function renderPanel(initial: Status, config?: { helius_rpc: string; quicknode_rpc: string }) {
  scriptAgent(initial, config);
  const view = render(<SecurePrivateKeyManagement />);
  await waitFor(() => expect(bridge.callsOf("get_encryption_status")).toHaveLength(1));
  await act(async () => {});
  return view;
}

const heading = (name: string | RegExp) => screen.queryByRole("heading", { name });
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const messageText = () => screen.queryByTestId("wallet-message")?.textContent?.replace(/×$/, "") ?? null;

// Keys and addresses are pasted (as users do, and far quicker than typing
// them key by key); text with a {key} in it is typed.
async function typeInto(label: string, text: string) {
  const input = field(label);
  await user.clear(input);
  if (text === "") return;
  if (text.includes("{")) {
    await user.type(input, text);
  } else {
    await user.click(input);
    await user.paste(text);
  }
}

type SetupValues = {
  key?: string;
  current?: string;
  password?: string;
  confirm?: string;
  helius?: string;
  quicknode?: string;
};

async function fillSetup(values: SetupValues) {
  const v = { key: KEY, password: PASSWORD, helius: "", quicknode: QUICKNODE_URL, ...values };
  await typeInto("Private Key (Base58 encoded):", v.key);
  if (v.current !== undefined) await typeInto("Current Password:", v.current);
  await typeInto("Encryption Password:", v.password);
  await typeInto("Confirm Password:", v.confirm ?? v.password);
  await typeInto("Helius RPC URL (Optional):", v.helius);
  await typeInto("QuickNode RPC URL (Optional):", v.quicknode);
}

function secretInputs(): HTMLInputElement[] {
  return [...document.querySelectorAll<HTMLInputElement>('input[type="password"], input[type="text"]')];
}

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

async function unlockedPanel() {
  await renderPanel(ENCRYPTED);
  await user.type(field("Encryption Password:"), PASSWORD);
  await user.click(button("Unlock Wallet"));
  await waitFor(() => expect(screen.getByTestId("wallet-sol-balance").textContent).toBe("1.5000 SOL"));
}

describe("unlock", () => {
  it("asks the agent to unlock for trading and shows the wallet with its balance", async () => {
    await unlockedPanel();
    expect(bridge.callsOf("unlock_wallet_for_trading")).toEqual([{ password: PASSWORD }]);
    expect(bridge.callsOf("load_encrypted_private_key")).toEqual([]);
    expect(bridge.callsOf("get_wallet_balance_simple")).toEqual([{ publicKey: PUBLIC }]);
    expect(screen.getByText("7xKXtg2C...uJosgAsU")).toBeTruthy();
    expect(screen.getByText("1,234,567")).toBeTruthy();
    expect(screen.getByText(new Date(Date.UTC(2026, 0, 2, 3, 4, 5)).toLocaleString())).toBeTruthy();
    expect(screen.getByText("Encrypted")).toBeTruthy();
  });

  it("takes Enter in the field, and treats a password of blanks as none", async () => {
    await renderPanel(ENCRYPTED);
    await user.type(field("Encryption Password:"), "   ");
    expect(button("Unlock Wallet").disabled).toBe(true);
    await user.type(field("Encryption Password:"), "{Enter}");
    expect(messageText()).toBe("Please enter your password");
    expect(actions()).toEqual([]);

    await typeInto("Encryption Password:", `${PASSWORD}{Enter}`);
    await waitFor(() => expect(heading("Wallet Management")).not.toBeNull());
    expect(bridge.callsOf("unlock_wallet_for_trading")).toEqual([{ password: PASSWORD }]);
  });

  it("shows a wrong password's failure and empties the field", async () => {
    await renderPanel(ENCRYPTED);
    bridge.fail("unlock_wallet_for_trading", "Failed to decrypt wallet: Failed to decrypt private key: Invalid password");
    await user.type(field("Encryption Password:"), "wrong password");
    await user.click(button("Unlock Wallet"));
    await waitFor(() =>
      expect(messageText()).toBe(
        "Failed to unlock wallet: Failed to decrypt wallet: Failed to decrypt private key: Invalid password",
      ),
    );
    expect(heading("🔓 Unlock Encrypted Wallet")).not.toBeNull();
    expect(field("Encryption Password:").value).toBe("");
    expect(button("Unlock Wallet").disabled).toBe(true);
  });

  it("clears the balance when it cannot be read", async () => {
    await renderPanel(ENCRYPTED);
    bridge.fail("get_wallet_balance_simple", "All RPC endpoints failed. Last error: timeout");
    await user.type(field("Encryption Password:"), `${PASSWORD}{Enter}`);
    await waitFor(() => expect(bridge.callsOf("get_wallet_balance_simple")).toHaveLength(1));
    expect(screen.getByTestId("wallet-sol-balance").textContent).toBe("0.0000 SOL");
    expect(screen.getByText("Never")).toBeTruthy();
  });
});

describe("migration", () => {
  it("encrypts the plain-text key, then offers the unlock with the success message still shown", async () => {
    await renderPanel(LEGACY);
    expect(screen.getByText("Your current private key is stored in plain text and should be encrypted immediately.")).toBeTruthy();
    await user.type(field("Choose Encryption Password:"), PASSWORD);
    await user.type(field("Confirm Password:"), PASSWORD);
    await user.click(button("Migrate to Encrypted Storage"));
    await waitFor(() => expect(heading("🔓 Unlock Encrypted Wallet")).not.toBeNull());
    expect(bridge.callsOf("migrate_to_encrypted_storage")).toEqual([{ password: PASSWORD }]);
    expect(messageText()).toBe("Successfully migrated to encrypted storage! Your private key is now secure.");
    // No address is known yet: only the ledger's row of a real wallet could say anything.
    expect(bridge.callsOf("get_wallet_balance")).toEqual([{ walletId: "default" }]);
  });

  it.each<[string, string, string, string]>([
    ["a seven-character password", "seven77", "seven77", "Password must be at least 8 characters"],
    ["a confirmation that differs", PASSWORD, PASSWORD + "?", "Passwords do not match"],
  ])("refuses %s", async (_what, password, confirm, problem) => {
    await renderPanel(LEGACY);
    await user.type(field("Choose Encryption Password:"), password);
    await user.type(field("Confirm Password:"), confirm);
    await user.click(button("Migrate to Encrypted Storage"));
    expect(messageText()).toBe(problem);
    expect(actions()).toEqual([]);
  });

  it("shows the agent's failure and goes to the wallet list on Skip for Now", async () => {
    await renderPanel(LEGACY);
    bridge.fail("migrate_to_encrypted_storage", "Encrypted key already exists. Migration not needed.");
    await user.type(field("Choose Encryption Password:"), PASSWORD);
    await user.type(field("Confirm Password:"), PASSWORD);
    await user.click(button("Migrate to Encrypted Storage"));
    await waitFor(() =>
      expect(messageText()).toBe(
        "Failed to migrate to encrypted storage: Encrypted key already exists. Migration not needed.",
      ),
    );
    await user.click(button("Skip for Now"));
    expect(screen.getByText("No Wallets Found")).toBeTruthy();
    await user.click(button("Add Your First Wallet"));
    expect(heading("🔐 Setup Encrypted Private Key Storage")).not.toBeNull();
  });
});

describe("password change", () => {
  async function openForm() {
    await unlockedPanel();
    await user.click(button("Edit"));
    expect(heading("🔑 Change Encryption Password")).not.toBeNull();
  }

  it.each<[string, [string, string, string], string]>([
    ["a current password of blanks", ["  ", NEW_PASSWORD, NEW_PASSWORD], "Please enter your current password"],
    ["a seven-character new password", [PASSWORD, "seven77", "seven77"], "New password must be at least 8 characters"],
    ["a confirmation that differs", [PASSWORD, NEW_PASSWORD, PASSWORD], "New passwords do not match"],
  ])("refuses %s", async (_what, [current, next, confirm], problem) => {
    await openForm();
    await user.type(field("Current Password:"), current);
    await user.type(field("New Password:"), next);
    await user.type(field("Confirm New Password:"), confirm);
    await user.click(button("Change Password"));
    expect(messageText()).toBe(problem);
    expect(bridge.callsOf("change_encryption_password")).toEqual([]);
  });

  it("sends the old and new password and reports success on the wallet list", async () => {
    await openForm();
    expect(button("Change Password").disabled).toBe(true);
    await user.type(field("Current Password:"), PASSWORD);
    await user.type(field("New Password:"), NEW_PASSWORD);
    await user.type(field("Confirm New Password:"), NEW_PASSWORD);
    await user.click(button("Change Password"));
    await waitFor(() => expect(messageText()).toBe("Password changed successfully!"));
    expect(bridge.callsOf("change_encryption_password")).toEqual([{ oldPassword: PASSWORD, newPassword: NEW_PASSWORD }]);
    expect(screen.getByTestId("wallet-card")).toBeTruthy();
  });

  it("shows the agent's refusal and stays on the form", async () => {
    await openForm();
    bridge.fail("change_encryption_password", "Failed to change encryption password: Failed to change password: Invalid password");
    await user.type(field("Current Password:"), "not it at all");
    await user.type(field("New Password:"), NEW_PASSWORD);
    await user.type(field("Confirm New Password:"), NEW_PASSWORD);
    await user.click(button("Change Password"));
    await waitFor(() =>
      expect(messageText()).toBe(
        "Failed to change password: Failed to change encryption password: Failed to change password: Invalid password",
      ),
    );
    expect(heading("🔑 Change Encryption Password")).not.toBeNull();
  });
});

describe("removal", () => {
  it("does nothing when the confirmation is declined", async () => {
    await unlockedPanel();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await user.click(button("Delete"));
    expect(confirm).toHaveBeenCalledWith(REMOVE_CONFIRMATION);
    expect(screen.getByTestId("wallet-card")).toBeTruthy();
    expect(bridge.callsOf("remove_encrypted_private_key")).toEqual([]);
  });

  it.each<[string, Status, string]>([
    ["nothing else stored", NOTHING, "🔐 Setup Encrypted Private Key Storage"],
    ["a plain-text key still stored", LEGACY, "🔄 Migrate to Encrypted Storage"],
  ])("asks the password after the confirmation and removes the key, %s", async (_what, after, title) => {
    await unlockedPanel();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    bridge.answer("remove_encrypted_private_key", () => {
      status = after;
      return "Encrypted private key removed successfully";
    });
    await user.click(button("Delete"));
    expect(heading("🗑️ Remove Encrypted Wallet")).not.toBeNull();
    expect(bridge.callsOf("remove_encrypted_private_key")).toEqual([]);
    await user.type(field("Encryption Password:"), PASSWORD);
    await user.click(button("Remove Wallet"));
    await waitFor(() => expect(heading(title)).not.toBeNull());
    expect(bridge.callsOf("remove_encrypted_private_key")).toEqual([{ password: PASSWORD }]);
    expect(messageText()).toBe("Encrypted private key removed. Switched to SIMULATION mode.");
  });

  it("shows a refused removal and keeps the form", async () => {
    await unlockedPanel();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    bridge.fail("remove_encrypted_private_key", "Failed to remove encrypted private key: Invalid password");
    await user.click(button("Delete"));
    await user.type(field("Encryption Password:"), "wrong one{Enter}");
    await waitFor(() =>
      expect(messageText()).toBe(
        "Failed to remove encrypted private key: Failed to remove encrypted private key: Invalid password",
      ),
    );
    expect(heading("🗑️ Remove Encrypted Wallet")).not.toBeNull();
    await user.click(button("Cancel"));
    expect(screen.getByTestId("wallet-card")).toBeTruthy();
  });
});

describe("RPC edit", () => {
  it("saves QuickNode alone, returns to the wallet and reloads the balance a second later", async () => {
    await unlockedPanel();
    await user.click(button("RPC"));
    expect(heading("🌐 Edit RPC Settings")).not.toBeNull();
    expect(bridge.callsOf("get_current_config")).toHaveLength(2);
    expect(screen.getByText(/100k free requests\/month/)).toBeTruthy();

    await typeInto("Helius RPC URL:", "  ");
    await typeInto("QuickNode RPC URL:", "");
    expect(button("Save RPC Settings").disabled).toBe(true);
    expect(screen.getByText("At least one RPC endpoint is required for balance checking").classList).toContain("error");

    await typeInto("Helius RPC URL:", "");
    await typeInto("QuickNode RPC URL:", QUICKNODE_URL);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const balanceLoads = bridge.callsOf("get_wallet_balance_simple").length;
    await act(async () => button("Save RPC Settings").click());
    expect(bridge.callsOf("update_rpc_settings")).toEqual([{ heliusRpc: "", quicknodeRpc: QUICKNODE_URL }]);
    expect(messageText()).toBe("RPC settings updated successfully!");
    expect(screen.getByTestId("wallet-card")).toBeTruthy();
    // Becoming the wallet list loads it once; the second load waits a second.
    const afterSave = bridge.callsOf("get_wallet_balance_simple").length;
    expect(afterSave).toBe(balanceLoads + 1);
    await act(async () => vi.advanceTimersByTime(999));
    expect(bridge.callsOf("get_wallet_balance_simple")).toHaveLength(afterSave);
    await act(async () => vi.advanceTimersByTime(1));
    expect(bridge.callsOf("get_wallet_balance_simple")).toHaveLength(afterSave + 1);
  });

  it("shows the agent's refusal", async () => {
    await unlockedPanel();
    await user.click(button("RPC"));
    bridge.fail("update_rpc_settings", "Helius RPC URL must start with https://");
    await typeInto("Helius RPC URL:", "http://plain.example/");
    await user.click(button("Save RPC Settings"));
    await waitFor(() =>
      expect(messageText()).toBe("Failed to update RPC settings: Helius RPC URL must start with https://"),
    );
    expect(heading("🌐 Edit RPC Settings")).not.toBeNull();
  });
});

describe("wallet card and details", () => {
  it("copies the full address; from the card the message goes two seconds later", async () => {
    await unlockedPanel();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => button("Copy full address").click());
    expect(await navigator.clipboard.readText()).toBe(PUBLIC);
    expect(messageText()).toBe("Address copied to clipboard!");
    await act(async () => vi.advanceTimersByTime(2000));
    expect(messageText()).toBeNull();
    vi.useRealTimers();

    await user.click(button("View"));
    await user.click(button("Copy full address"));
    expect(messageText()).toBe("Address copied to clipboard!");
  });

  it("shows the details with the real encryption scheme", async () => {
    await unlockedPanel();
    await user.click(button("View"));
    expect(heading("Wallet Details")).not.toBeNull();
    expect(screen.getByText(PUBLIC)).toBeTruthy();
    expect(screen.getByText("Argon2id + XChaCha20-Poly1305")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/XOR/);
    expect(screen.getByText("Balance Information")).toBeTruthy();
    await user.click(button("Back to Management"));
    expect(screen.getByTestId("wallet-card")).toBeTruthy();
  });

  it("dismisses the message with ×", async () => {
    await renderPanel(ENCRYPTED);
    await user.type(field("Encryption Password:"), " {Enter}");
    expect(messageText()).toBe("Please enter your password");
    await user.click(button("Dismiss message"));
    expect(messageText()).toBeNull();
  });
});

// The key and the passwords live in their fields only, until their command
// answers: never in the panel's state, never in a console line.
describe("secrets", () => {
  type Case = {
    name: string;
    initial: Status;
    arrange?: () => Promise<void>;
    fill: () => Promise<void>;
    submit: string;
    command: string;
    secrets: string[];
  };
  const cases: Case[] = [
    {
      name: "setup",
      initial: NOTHING,
      fill: () => fillSetup({}),
      submit: "Setup Encrypted Storage",
      command: "save_encrypted_private_key",
      secrets: [KEY, PASSWORD],
    },
    {
      name: "unlock",
      initial: ENCRYPTED,
      fill: () => user.type(field("Encryption Password:"), PASSWORD),
      submit: "Unlock Wallet",
      command: "unlock_wallet_for_trading",
      secrets: [PASSWORD],
    },
    {
      name: "migration",
      initial: LEGACY,
      fill: async () => {
        await user.type(field("Choose Encryption Password:"), PASSWORD);
        await user.type(field("Confirm Password:"), PASSWORD);
      },
      submit: "Migrate to Encrypted Storage",
      command: "migrate_to_encrypted_storage",
      secrets: [PASSWORD],
    },
    {
      name: "password change",
      initial: ENCRYPTED,
      arrange: async () => {
        await user.type(field("Encryption Password:"), "unlocking it{Enter}");
        await user.click(await screen.findByRole("button", { name: "Edit" }));
      },
      fill: async () => {
        await user.type(field("Current Password:"), PASSWORD);
        await user.type(field("New Password:"), NEW_PASSWORD);
        await user.type(field("Confirm New Password:"), NEW_PASSWORD);
      },
      submit: "Change Password",
      command: "change_encryption_password",
      secrets: [PASSWORD, NEW_PASSWORD],
    },
    {
      name: "removal",
      initial: ENCRYPTED,
      arrange: async () => {
        vi.spyOn(window, "confirm").mockReturnValue(true);
        await user.type(field("Encryption Password:"), "unlocking it{Enter}");
        await user.click(await screen.findByRole("button", { name: "Delete" }));
      },
      fill: () => user.type(field("Encryption Password:"), PASSWORD),
      submit: "Remove Wallet",
      command: "remove_encrypted_private_key",
      secrets: [PASSWORD],
    },
  ];
  const outcomes = ["answers", "fails"] as const;
  const table = cases.flatMap((c) => outcomes.map((outcome) => [c.name, outcome, c] as const));

  it.each(table)("%s: no secret stays in state or fields once the command %s", async (_name, outcome, c) => {
    const { container } = await renderPanel(c.initial);
    await c.arrange?.();
    // The key shown as text still is no state of the panel.
    if (c.name === "setup") await user.click(button("Show private key"));
    await c.fill();
    for (const input of secretInputs()) {
      expect(input.getAttribute("autocomplete")).toBe("off");
    }
    const held = (texts: string[]) => c.secrets.filter((secret) => texts.some((t) => t.includes(secret)));
    expect(held(heldTexts(container))).toEqual([]);

    const answer = deferred();
    bridge.answer(c.command, () => answer.promise);
    await user.click(button(c.submit));
    expect(bridge.callsOf(c.command)).toHaveLength(1);
    await act(async () => {
      if (outcome === "answers") answer.resolve("done");
      else answer.reject("refused");
    });

    expect(held(heldTexts(container))).toEqual([]);
    expect(held(secretInputs().map((i) => i.value))).toEqual([]);
    expect(held(consoleLines.flat().map((x) => String(x)))).toEqual([]);
  });
});
