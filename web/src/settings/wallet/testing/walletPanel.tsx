// The wallet panel's tests share this: the agent's answers as a script, the
// panel rendered over them, the user, the console lines caught, and the
// panel's fields and texts by their names.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, expect, vi } from "vitest";
import { bridge } from "../../../testing/fakeBridge";
import { SecurePrivateKeyManagement } from "../SecurePrivateKeyManagement";

export const KEY = "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw9hHXn2nQ8ZbRT9Xb7YLUmQjEvNk5E1x6JjxV2zAAh8Km3";
export const PUBLIC = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
export const PASSWORD = "correct horse";
export const NEW_PASSWORD = "battery staple";
export const QUICKNODE_URL = "https://example.solana-mainnet.quiknode.pro/k3y/";
export const HELIUS_URL = "https://mainnet.helius-rpc.com/?api-key=h3l";

export type Status = { has_encrypted_key: boolean; has_legacy_key: boolean };
export const NOTHING: Status = { has_encrypted_key: false, has_legacy_key: false };
export const ENCRYPTED: Status = { has_encrypted_key: true, has_legacy_key: false };
export const LEGACY: Status = { has_encrypted_key: false, has_legacy_key: true };

// The agent's stored status; actions that change it change this.
let status: Status;

// The commands every test meets; each test changes what it exercises.
export function scriptAgent(initial: Status, config = { helius_rpc: "", quicknode_rpc: "" }) {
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

export const LOADS = ["get_encryption_status", "get_current_config", "get_wallet_balance_simple", "get_wallet_balance"];
/** The commands called besides the loads. */
export const actions = () => bridge.calls.map((c) => c.command).filter((c) => !LOADS.includes(c));

export let user: ReturnType<typeof userEvent.setup>;
export let consoleLines: unknown[][];

/** A test that changes what the agent has stored. */
export function setStatus(next: Status) {
  status = next;
}

/** Each test starts from a fresh script, user and console record. */
export function walletPanelHooks() {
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
}

export async function renderPanel(initial: Status, config?: { helius_rpc: string; quicknode_rpc: string }) {
  scriptAgent(initial, config);
  const view = render(<SecurePrivateKeyManagement />);
  await waitFor(() => expect(bridge.callsOf("get_encryption_status")).toHaveLength(1));
  await act(async () => {});
  return view;
}

export const heading = (name: string | RegExp) => screen.queryByRole("heading", { name });
export const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
export const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
export const messageText = () => screen.queryByTestId("wallet-message")?.textContent?.replace(/×$/, "") ?? null;

// Keys and addresses are pasted (as users do, and far quicker than typing
// them key by key); text with a {key} in it is typed.
export async function typeInto(label: string, text: string) {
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

export type SetupValues = {
  key?: string;
  current?: string;
  password?: string;
  confirm?: string;
  helius?: string;
  quicknode?: string;
};

export async function fillSetup(values: SetupValues) {
  const v = { key: KEY, password: PASSWORD, helius: "", quicknode: QUICKNODE_URL, ...values };
  await typeInto("Private Key (Base58 encoded):", v.key);
  if (v.current !== undefined) await typeInto("Current Password:", v.current);
  await typeInto("Encryption Password:", v.password);
  await typeInto("Confirm Password:", v.confirm ?? v.password);
  await typeInto("Helius RPC URL (Optional):", v.helius);
  await typeInto("QuickNode RPC URL (Optional):", v.quicknode);
}

export function secretInputs(): HTMLInputElement[] {
  return [...document.querySelectorAll<HTMLInputElement>('input[type="password"], input[type="text"]')];
}

export async function unlockedPanel() {
  await renderPanel(ENCRYPTED);
  await user.type(field("Encryption Password:"), PASSWORD);
  await user.click(button("Unlock Wallet"));
  await waitFor(() => expect(screen.getByTestId("wallet-sol-balance").textContent).toBe("1.5000 SOL"));
}
