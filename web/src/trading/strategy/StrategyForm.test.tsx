import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { StrategyForm } from "./StrategyForm";
import type { Params } from "./strategyFields";

// The form as the tab uses it: it edits a copy the test can read.
function shownForm(strategy: string, initial: Params) {
  let latest = initial;
  function Holder() {
    const [params, setParams] = useState(initial);
    latest = params;
    return <StrategyForm strategy={strategy} params={params} onChange={setParams} />;
  }
  const view = render(<Holder />);
  return { ...view, params: () => latest };
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe("StrategyForm", () => {
  it("draws the generic example in table order with the switch, two number fields and the list", () => {
    const { container } = shownForm("rsi", {
      entry_threshold: 55,
      custom_params: { rsi_sell_threshold: 70, ignore_stop_loss: false, rsi_buy_threshold: 30, tags: ["alpha", "beta"] },
    });
    const labels = [...container.querySelectorAll("label")].map((label) => label.textContent);
    expect(labels).toEqual(["Entry Threshold (Score 0-100)", "Ignore Global Stop Loss", "Rsi Buy Threshold", "Rsi Sell Threshold", "Tags"]);
    const toggle = container.querySelector("#toggle-ignore_stop_loss") as HTMLInputElement;
    expect([toggle.type, toggle.checked]).toEqual(["checkbox", false]);
    const buy = input("Rsi Buy Threshold");
    expect([buy.type, buy.value, buy.step, buy.min]).toEqual(["number", "30", "1", "0"]);
    expect(buy.parentElement?.textContent).toContain("Score threshold");
    const tags = input("Tags");
    expect([tags.value, tags.placeholder]).toEqual(["alpha, beta", "Comma-separated values"]);
  });

  it("stores what the generic fields are given: a switch's state, a list split at commas, an integer for minutes", () => {
    const form = shownForm("rsi", { entry_threshold: 55, custom_params: { ignore_stop_loss: false, tags: [], cooldown_minutes: 5 } });
    fireEvent.click(document.getElementById("toggle-ignore_stop_loss")!);
    fireEvent.change(input("Tags"), { target: { value: "alpha, , beta" } });
    fireEvent.change(input("Cooldown Minutes"), { target: { value: "7.9" } });
    fireEvent.change(input("Entry Threshold (Score 0-100)"), { target: { value: "" } });
    expect(form.params()).toEqual({
      entry_threshold: 0,
      custom_params: { ignore_stop_loss: true, tags: ["alpha", "beta"], cooldown_minutes: 7 },
    });
  });

  it("scalping: a stored 0 shows as 10 and clearing Max Hold Minutes stores 10", () => {
    const form = shownForm("scalping", { entry_threshold: 35, custom_params: { max_hold_minutes: 0 } });
    expect(input("Max Hold Minutes").value).toBe("10");
    fireEvent.change(input("Max Hold Minutes"), { target: { value: "20" } });
    expect(form.params().custom_params).toEqual({ max_hold_minutes: 20 });
    fireEvent.change(input("Max Hold Minutes"), { target: { value: "" } });
    expect(form.params().custom_params).toEqual({ max_hold_minutes: 10 });
    expect(input("Max Hold Minutes").value).toBe("10");
  });

  it("score: the override switches are off when missing and the sections carry their titles", () => {
    const { container } = shownForm("score", { entry_threshold: 0, custom_params: { ignore_take_profit: true } });
    const state = (key: string) => (container.querySelector(`#toggle-${key}`) as HTMLInputElement).checked;
    expect([state("ignore_stop_loss"), state("ignore_take_profit"), state("ignore_trailing_stop")]).toEqual([false, true, false]);
    expect([...container.querySelectorAll("h4")].map((h) => h.textContent)).toEqual(["⚙️ Global Settings", "💰 Buy Settings", "📤 Exit Settings"]);
    expect(screen.queryByLabelText("Entry Score Threshold (0-100)")).toBeNull();
  });

  it("the MACD-score strategy shows the market cap with its own default, and nothing but the entry field without custom parameters", () => {
    const { unmount } = shownForm("macd_score", { entry_threshold: 40, custom_params: { min_market_cap: 0 } });
    expect(input("Minimum Market Cap (USD)").value).toBe("8000");
    expect(screen.getByText("Entry conditions for Bollinger strategy")).toBeTruthy();
    unmount();
    const { container } = shownForm("bollinger", { entry_threshold: 40, custom_params: null });
    expect([...container.querySelectorAll("input")].map((i) => i.id)).toEqual(["strategy-entry_threshold"]);
  });
});
