import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../../testing/fakeBridge";
import { REMOVE_CONFIRMATION } from "./SecurePrivateKeyManagement";
import { heldTexts } from "./testing/componentState";
import {
  actions, button, consoleLines, ENCRYPTED, field, fillSetup, heading, KEY, LEGACY, messageText, NEW_PASSWORD, NOTHING,
  PASSWORD, PUBLIC, QUICKNODE_URL, renderPanel, secretInputs, setStatus, type Status, typeInto, unlockedPanel, user,
  walletPanelHooks,
} from "./testing/walletPanel";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

walletPanelHooks();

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
      setStatus(after);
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

  it("refuses a URL the agent would refuse without sending it, and shows the agent's own refusal", async () => {
    await unlockedPanel();
    await user.click(button("RPC"));
    await typeInto("Helius RPC URL:", "http://plain.example/");
    await user.click(button("Save RPC Settings"));
    expect(messageText()).toBe(
      "Helius RPC URL must start with https:// (http:// only for a loopback host: localhost, 127.0.0.0/8 or [::1])",
    );
    expect(bridge.callsOf("update_rpc_settings")).toEqual([]);

    bridge.fail("update_rpc_settings", "Failed to write settings: disk full");
    await typeInto("Helius RPC URL:", "https://plain.example/");
    await user.click(button("Save RPC Settings"));
    await waitFor(() =>
      expect(messageText()).toBe("Failed to update RPC settings: Failed to write settings: disk full"),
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
