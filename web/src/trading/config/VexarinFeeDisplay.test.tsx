import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { VexarinFeeDisplay } from "./VexarinFeeDisplay";

describe("VexarinFeeDisplay", () => {
  it.each([
    ["loading", { feeInfo: null, loading: true, error: null }, ["Loading fee information..."]],
    ["a failure", { feeInfo: null, loading: false, error: "Public key cannot be empty" }, ["Fee Calculation Error", "Public key cannot be empty"]],
  ])("shows %s", (_what, props, texts) => {
    render(<VexarinFeeDisplay {...props} />);
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
  });

  it("shows nothing without fee information", () => {
    const { container } = render(<VexarinFeeDisplay feeInfo={null} loading={false} error={null} />);
    expect(container.firstChild).toBeNull();
  });

  it("shows the rate with 2 decimals, the holding in en-US thousands and the share with 4 decimals", () => {
    render(
      <VexarinFeeDisplay
        feeInfo={{ fee_percentage: 0.5, fee_bps: 50, user_tokens: 12345678.9, holding_percentage: 1.23456 }}
        loading={false}
        error={null}
      />,
    );
    expect(screen.getByText("Your Vexarin Trading Fees")).toBeTruthy();
    expect(screen.getByText("0.50%")).toBeTruthy();
    expect(screen.getByText("Current Fee Rate")).toBeTruthy();
    expect(screen.getByText("50 bps")).toBeTruthy();
    expect(screen.getByText("12,345,679 Vexarin")).toBeTruthy();
    expect(screen.getByText("1.2346%")).toBeTruthy();
    expect(screen.getByText(/minimum 0.50%, maximum 1.00%/)).toBeTruthy();
  });
});
