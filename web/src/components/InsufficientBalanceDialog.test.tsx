import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { InsufficientBalanceDialog } from "./InsufficientBalanceDialog";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const refusal = {
  message: "Insufficient SOL balance for automatic buy",
  token_symbol: "BONK",
  trade_amount: 0.5,
  required_balance: 0.51,
  available_balance: 0.2,
};

async function mount() {
  render(<InsufficientBalanceDialog />);
  await act(async () => {});
}

const emit = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));

describe("InsufficientBalanceDialog", () => {
  beforeEach(() => bridge.reset());

  it("shows one dialog for refusals in a row and stays silent after closing until the balance rises", async () => {
    const user = userEvent.setup();
    await mount();
    await emit("balance-updated", { sol: 0.2 });
    await emit("insufficient-balance-error", refusal);
    await emit("insufficient-balance-error", { ...refusal, token_symbol: "WIF" });
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
    expect(screen.getByText("BONK")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "OK, I'll Add More SOL" }));
    await emit("insufficient-balance-error", refusal);
    expect(screen.queryByRole("alertdialog")).toBeNull();

    // A lower or equal balance does not re-arm it; a higher one does (balance_sol is read too).
    await emit("balance-updated", { sol: 0.1 });
    await emit("insufficient-balance-error", refusal);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await emit("balance-updated", { balance_sol: 0.3 });
    await emit("insufficient-balance-error", refusal);
    expect(screen.getByRole("alertdialog")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each([
    [
      "required and available",
      {},
      { "Trade Amount:": "0.5000 SOL", "Required (with fees):": "0.5100 SOL", "Available:": "0.2000 SOL", "Deficit:": "0.3100 SOL" },
    ],
    ["no required balance", { required_balance: undefined }, { "Trade Amount:": "0.5000 SOL", "Available:": "0.2000 SOL" }],
    ["a required balance of 0", { required_balance: 0 }, { "Trade Amount:": "0.5000 SOL", "Available:": "0.2000 SOL" }],
    [
      "no available balance",
      { available_balance: null },
      { "Trade Amount:": "0.5000 SOL", "Required (with fees):": "0.5100 SOL" },
    ],
  ])("with %s shows exactly the matching amount rows", async (_what, change, rows) => {
    await mount();
    await emit("insufficient-balance-error", { ...refusal, ...change });
    const details = screen.getByText("Trade Amount:").parentElement!.parentElement!;
    const shown = Object.fromEntries([...details.children].map((row) => [row.children[0].textContent, row.children[1].textContent]));
    expect(shown).toEqual(rows);
    expect(screen.getByText(refusal.message)).toBeTruthy();
  });

  it("leaves out the token row when the refusal names no token", async () => {
    await mount();
    await emit("insufficient-balance-error", { ...refusal, token_symbol: undefined });
    expect(screen.queryByText("Token:")).toBeNull();
  });

  it("takes focus on its OK button, keeps Tab inside, closes on Escape and gives focus back", async () => {
    const user = userEvent.setup();
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    await mount();
    await emit("insufficient-balance-error", refusal);
    const ok = screen.getByRole("button", { name: "OK, I'll Add More SOL" });
    const close = screen.getByRole("button", { name: "Close" });
    expect(document.activeElement).toBe(ok);
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(ok);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(before);
    before.remove();
  });
});
