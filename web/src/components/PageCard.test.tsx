import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LoadingSpinner } from "./LoadingSpinner";
import { PageCard } from "./PageCard";

describe("PageCard", () => {
  it("frames the content under a level-2 title with its icon, description and actions", () => {
    const { container } = render(
      <PageCard
        title="Analytics"
        icon={<svg data-testid="icon" />}
        description="How the trades went"
        headerActions={<button>Refresh</button>}
        className="wide no-padding"
      >
        <p>body</p>
      </PageCard>,
    );
    expect(screen.getByRole("heading", { level: 2, name: "Analytics" })).toBeTruthy();
    expect(screen.getByTestId("icon")).toBeTruthy();
    expect(screen.getByText("How the trades went")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeTruthy();
    const card = container.firstElementChild!;
    expect(card.classList).toContain("page-card");
    expect(card.classList).toContain("wide");
    expect(card.classList).toContain("no-padding");
    expect(card.querySelector(".page-card-content")!.textContent).toBe("body");
  });

  it("leaves out the optional parts when not given", () => {
    const { container } = render(<PageCard title="Settings">x</PageCard>);
    expect(container.querySelector("p")).toBeNull();
    expect(container.querySelectorAll("button")).toHaveLength(0);
  });
});

describe("LoadingSpinner", () => {
  it.each([
    [undefined, "spinner-medium"],
    ["small", "spinner-small"],
    ["large", "spinner-large"],
  ] as const)("size %s draws a %s ring", (size, sizeClass) => {
    const { container } = render(<LoadingSpinner size={size} />);
    const spinner = container.querySelector(".spinner")!;
    expect(spinner.classList).toContain(sizeClass);
    expect(container.querySelector(".loading-overlay")).toBeNull();
  });

  it("sits on a full-window layer with overlay", () => {
    const { container } = render(<LoadingSpinner overlay />);
    expect(container.querySelector(".loading-overlay > .spinner")).toBeTruthy();
  });
});
