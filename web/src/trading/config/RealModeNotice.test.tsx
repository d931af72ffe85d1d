import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { RealModeNotice } from "./RealModeNotice";
import type { NoticeVariant } from "./useTradingValidation";
import { ALLOWED, NEEDS_UNLOCK, NO_WALLET, TOS_NOT_ACCEPTED, type ValidationResult } from "./useWalletStatus";

function show(validation: ValidationResult | null, variant: NoticeVariant) {
  const actions = { onConfigureWallet: vi.fn(), onUnlockWallet: vi.fn(), onDismiss: vi.fn() };
  const { container } = render(<RealModeNotice validation={validation} variant={variant} {...actions} />);
  return { ...actions, container };
}

const buttons = () => screen.queryAllByRole("button").map((b) => b.textContent?.trim());

describe("RealModeNotice", () => {
  it.each<[string, ValidationResult | null, NoticeVariant]>([
    ["no result", null, "modal"],
    ["an allowed result (modal)", ALLOWED, "modal"],
    ["an allowed result (inline)", ALLOWED, "inline"],
  ])("shows nothing for %s", (_what, validation, variant) => {
    expect(show(validation, variant).container.firstChild).toBeNull();
  });

  it.each<[ValidationResult, NoticeVariant, string, string, string[]]>([
    [NO_WALLET, "inline", "🔐 Wallet Not Configured", NO_WALLET.message, ["Setup Wallet"]],
    [NEEDS_UNLOCK, "inline", "🔒 Wallet Locked", "Wallet is locked. Unlock for trading session.", ["Unlock"]],
    [NO_WALLET, "modal", "🔐 Wallet Not Configured", NO_WALLET.message, ["Configure Wallet", "Cancel"]],
    [NEEDS_UNLOCK, "modal", "🔒 Wallet Locked", NEEDS_UNLOCK.message, ["Unlock Wallet", "Cancel"]],
    [TOS_NOT_ACCEPTED, "modal", "📜 Terms of Service Required", TOS_NOT_ACCEPTED.message, ["Cancel"]],
  ])("%j as %s: heading %j, text %j, buttons %j", (validation, variant, heading, text, labels) => {
    show(validation, variant);
    expect(screen.getByText(heading)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(buttons()).toEqual(labels);
  });

  it.each<[string, ValidationResult, NoticeVariant, string, ("onConfigureWallet" | "onUnlockWallet" | "onDismiss")[]]>([
    ["Setup Wallet", NO_WALLET, "inline", "Setup Wallet", ["onConfigureWallet"]],
    ["Configure Wallet", NO_WALLET, "modal", "Configure Wallet", ["onConfigureWallet", "onDismiss"]],
    ["Unlock", NEEDS_UNLOCK, "inline", "Unlock", ["onUnlockWallet"]],
    ["Unlock Wallet", NEEDS_UNLOCK, "modal", "Unlock Wallet", ["onUnlockWallet"]],
    ["Cancel", NEEDS_UNLOCK, "modal", "Cancel", ["onDismiss"]],
  ])("%s calls exactly its actions", (_what, validation, variant, label, called) => {
    const actions = show(validation, variant);
    fireEvent.click(screen.getByRole("button", { name: label }));
    for (const name of ["onConfigureWallet", "onUnlockWallet", "onDismiss"] as const) {
      expect(actions[name]).toHaveBeenCalledTimes(called.includes(name) ? 1 : 0);
    }
  });

  it("dismisses the modal notice from its overlay, not from its box", () => {
    const { onDismiss, container } = show(NEEDS_UNLOCK, "modal");
    fireEvent.click(screen.getByRole("alertdialog"));
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.click(container.firstChild as Element);
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});
