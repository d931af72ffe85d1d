import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/fakeBridge";
import { PasswordDialog } from "./PasswordDialog";

function setup(onConfirm: (password: string) => unknown = () => undefined) {
  const confirm = vi.fn(onConfirm);
  const cancel = vi.fn();
  const user = userEvent.setup();
  render(<PasswordDialog isOpen onConfirm={confirm} onCancel={cancel} />);
  const field = screen.getByPlaceholderText("Enter password...") as HTMLInputElement;
  return { confirm, cancel, user, field, unlock: () => screen.getByRole("button", { name: /Unlock/ }) };
}

describe("PasswordDialog", () => {
  it("shows nothing while closed and the default texts with a focused field when open", () => {
    const { rerender } = render(<PasswordDialog isOpen={false} onConfirm={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender(<PasswordDialog isOpen onConfirm={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByRole("heading", { name: "Unlock Wallet" })).toBeTruthy();
    expect(screen.getByText("Enter your wallet password to unlock trading:")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Enter password..."));
  });

  it("keeps Unlock disabled and ignores Enter for a password of blanks", async () => {
    const { confirm, user, field, unlock } = setup();
    await user.type(field, "   {Enter}");
    expect((unlock() as HTMLButtonElement).disabled).toBe(true);
    expect(confirm).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("submits the password as typed on Enter, busy until answered, then clears it", async () => {
    const answer = deferred();
    const { confirm, user, field, unlock } = setup(() => answer.promise);
    await user.type(field, " pa ss {Enter}");
    expect(confirm).toHaveBeenCalledWith(" pa ss ");
    expect(unlock().textContent).toBe("Unlocking...");
    expect(field.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(unlock());
    expect(confirm).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve(undefined));
    expect(field.value).toBe("");
    expect(unlock().textContent).toBe("Unlock");
  });

  it.each([
    ["an error object's message", new Error("Incorrect password"), "Incorrect password"],
    ["a command's error text", "Invalid password", "Failed to unlock wallet"],
    ["an error without a message", new Error(""), "Failed to unlock wallet"],
  ])("on failure shows %s and keeps the password", async (_what, failure, shown) => {
    const { user, field, unlock } = setup(() => Promise.reject(failure));
    await user.type(field, "secret");
    await user.click(unlock());
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(field.value).toBe("secret");
    expect(field.classList).toContain("error");
    expect(field.disabled).toBe(false);
  });

  it("Cancel clears the field and the error and tells the owner", async () => {
    const { cancel, user, field, unlock } = setup(() => Promise.reject(new Error("nope")));
    await user.type(field, "secret");
    await user.click(unlock());
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(field.value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  describe("keyboard", () => {
    function withOpener() {
      const opener = document.createElement("button");
      opener.textContent = "Open";
      document.body.append(opener);
      opener.focus();
      const cancel = vi.fn();
      const user = userEvent.setup();
      const view = render(<PasswordDialog isOpen onConfirm={() => new Promise(() => {})} onCancel={cancel} />);
      const field = screen.getByPlaceholderText("Enter password...") as HTMLInputElement;
      const close = () => view.rerender(<PasswordDialog isOpen={false} onConfirm={vi.fn()} onCancel={cancel} />);
      return { opener, cancel, user, field, close, done: () => opener.remove() };
    }

    it("Tab and Shift+Tab go round the dialog's own controls only", async () => {
      const { user, field, done } = withOpener();
      await user.type(field, "pw");
      const cancelButton = screen.getByRole("button", { name: "Cancel" });
      const unlockButton = screen.getByRole("button", { name: "Unlock" });
      await user.tab();
      expect(document.activeElement).toBe(cancelButton);
      await user.tab();
      expect(document.activeElement).toBe(unlockButton);
      await user.tab();
      expect(document.activeElement).toBe(field);
      await user.tab({ shift: true });
      expect(document.activeElement).toBe(unlockButton);
      done();
    });

    it("Escape cancels, and focus returns to where it was when the dialog closes", async () => {
      const { opener, cancel, user, field, close, done } = withOpener();
      expect(document.activeElement).toBe(field);
      await user.keyboard("{Escape}");
      expect(cancel).toHaveBeenCalledTimes(1);
      close();
      expect(document.activeElement).toBe(opener);
      done();
    });

    it("Escape does nothing while an unlock is under way", async () => {
      const { cancel, user, field, done } = withOpener();
      await user.type(field, "pw{Enter}");
      expect(field.disabled).toBe(true);
      screen.getByRole("dialog").focus();
      await user.keyboard("{Escape}");
      expect(cancel).not.toHaveBeenCalled();
      done();
    });
  });
});
