// Every Buy the user clicks confirms what it bought in a toast, or shows the
// agent's refusal in an error toast: the radar's Buy and the manual trade form's.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import toast, { Toaster } from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ManualTrading } from "../analysis/ManualTrading";
import { bridge, ipcModule } from "../testing/fakeBridge";
import { buyToken } from "../radar/buyToken";
import { confirmingText, isClosingAnswer } from "./buyToast";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const MINT = "MintBbbb2222";

// The two Buy buttons, each driven to the end of its command.
const buttons: { name: string; click: () => Promise<void> }[] = [
  {
    name: "the radar's Buy",
    click: async () => {
      render(<Toaster />);
      await act(async () => {
        await buyToken(ipcModule, { mint: MINT, symbol: "FROG", current_price: 0.002 });
      });
    },
  },
  {
    name: "the manual trade form's Buy",
    click: async () => {
      render(
        <>
          <Toaster />
          <ManualTrading mint={MINT} tokenPrice={0.002} tokenSymbol="FROG" />
        </>,
      );
      const buy = screen.getByTestId("manual-buy") as HTMLButtonElement;
      await waitFor(() => expect(buy.disabled).toBe(false));
      fireEvent.click(buy);
      await waitFor(() => expect(bridge.callsOf("open_manual_trade")).toHaveLength(1));
    },
  },
];

const cases: { name: string; mode: string; refusal: string | null; answer?: unknown; toast: string }[] = [
  { name: "a simulated buy", mode: "simulation", refusal: null, toast: "✅ Bought \u2068FROG\u2069 for 0.25 SOL (simulation)" },
  { name: "a real buy", mode: "real", refusal: null, toast: "✅ Bought \u2068FROG\u2069 for 0.25 SOL" },
  {
    // Neither bought nor failed: the swap left and the chain does not show it yet.
    name: "a real buy being confirmed",
    mode: "real",
    refusal: null,
    answer: { confirming: true, message: "Swap 5N1c was sent and is being confirmed from the chain" },
    toast: "⏳ Swap 5N1c was sent and is being confirmed from the chain",
  },
  {
    name: "a refused buy",
    mode: "simulation",
    refusal: "Max concurrent trades reached (5/5)",
    toast: "❌ Buy failed: Max concurrent trades reached (5/5)",
  },
];

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.answer("get_open_trades_for_token", []);
});
afterEach(() => {
  act(() => toast.remove());
  vi.restoreAllMocks();
});

describe("a Buy's toast", () => {
  for (const button of buttons) {
    it.each(cases)(`${button.name}: $name`, async ({ mode, refusal, answer, toast: text }) => {
      bridge.answer("get_trading_configuration", {
        global_config: { buy_amount_sol: 0.25, max_trades_per_token: 3, trading_mode: mode },
        active_strategy: "score",
      });
      if (refusal === null) bridge.answer("open_manual_trade", answer ?? null);
      else bridge.fail("open_manual_trade", refusal);
      await button.click();
      const shown = await screen.findByText(text);
      expect(shown.closest('[role="status"]')).not.toBeNull();
      // Only the one toast: no success beside a failure, nor the other way round.
      expect(screen.getAllByRole("status")).toHaveLength(1);
    });
  }
});

// A close answered as closing names the sale being confirmed once, shortened
// to fit the toast, whatever the agent's text repeats; a buy's text names its
// swap the same way.
describe("a sale being confirmed, in a toast", () => {
  const SALE = "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
  const MINT_TEXT = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  it.each([
    {
      name: "a close whose own sale is being confirmed",
      answer: {
        closing: true,
        confirming: true,
        message: `Sale ${SALE} of ${MINT_TEXT} was sent and is being confirmed from the chain (Swap ${SALE} unresolved)`,
      },
      text: "⏳ Closing: sale 5N1c…W2BL is being confirmed on chain; the trade ends closed once the chain tells",
    },
    {
      name: "a close waiting for an earlier sale",
      answer: { closing: true, confirming: true, message: `A sale of trade t1 (${SALE}) is being confirmed on chain` },
      text: "⏳ Closing: sale 5N1c…W2BL is being confirmed on chain; the trade ends closed once the chain tells",
    },
    {
      name: "a buy being confirmed",
      answer: { confirming: true, message: `Swap ${SALE} was sent and is being confirmed from the chain: status unknown` },
      text: "⏳ Swap 5N1c…W2BL was sent and is being confirmed from the chain",
    },
  ])("$name", ({ answer, text }) => {
    expect(confirmingText(answer)).toBe(text);
    expect(isClosingAnswer(answer)).toBe(answer.closing === true);
  });
});
