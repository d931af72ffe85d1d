// The agent's notice that a position could not be sold shows as a toast
// that says which, why and what the user can do.
import { act, render, screen } from "@testing-library/react";
import toast, { Toaster } from "react-hot-toast";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { SaleBlockedToasts } from "./saleBlockedToast";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

afterEach(() => {
  act(() => toast.remove());
  bridge.reset();
});

describe("sale-blocked", () => {
  it("shows the position, the agent's reason and the advice in one toast", async () => {
    render(
      <>
        <Toaster />
        <SaleBlockedToasts />
      </>,
    );
    await act(async () => {
      await Promise.resolve();
    });
    act(() =>
      bridge.emit("sale-blocked", {
        advice: "Raise the slippage setting to at least the route's slippage, or sell the tokens elsewhere.",
        kind: "slippage_above_setting",
        mint: "MintA",
        reason: "allows a slippage of 300 bps, more than the 100 set",
        symbol: "FROG",
        timestamp: 1,
        trade_id: "t1",
      }),
    );
    const shown = await screen.findByText(/Could not sell/);
    expect(shown.textContent).toContain("FROG");
    expect(shown.textContent).toContain("allows a slippage of 300 bps, more than the 100 set");
    expect(shown.textContent).toContain("Raise the slippage setting");
  });
});
