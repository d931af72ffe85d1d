import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CustomSelect } from "./CustomSelect";

const OPTIONS = [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Beta" },
  { value: "c", label: "Gamma" },
];

function setup(value = "b", disabled = false) {
  const onChange = vi.fn();
  render(
    <div>
      <span data-testid="outside">outside</span>
      <CustomSelect value={value} onChange={onChange} options={OPTIONS} disabled={disabled} />
    </div>,
  );
  const trigger = screen.getByRole("combobox", { name: "Select timeframe" });
  const marked = () => document.querySelector('[role="option"][class*="marked"]')?.textContent ?? null;
  return { onChange, trigger, marked };
}

describe("CustomSelect", () => {
  it("shows the chosen label or the placeholder", () => {
    setup("c");
    expect(screen.getByRole("combobox").textContent).toBe("Gamma");
    render(<CustomSelect value="zzz" onChange={() => {}} options={OPTIONS} />);
    expect(screen.getAllByRole("combobox")[1].textContent).toBe("Select...");
  });

  it("opens on a click with the current option marked, and closes on a second click", () => {
    const { trigger, marked } = setup("b");
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(trigger.getAttribute("aria-haspopup")).toBe("listbox");
    expect(marked()).toBe("Beta");
    expect(screen.getByRole("option", { name: "Beta" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(trigger);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("marks the first option when none matches", () => {
    const { trigger, marked } = setup("none");
    fireEvent.click(trigger);
    expect(marked()).toBe("Alpha");
  });

  it("moves the mark with the arrow keys, wrapping at both ends", () => {
    const { trigger, marked } = setup("a");
    fireEvent.click(trigger);
    fireEvent.keyDown(trigger, { key: "ArrowUp" });
    expect(marked()).toBe("Gamma");
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    expect(marked()).toBe("Alpha");
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    expect(marked()).toBe("Alpha");
  });

  it("picks with Enter or a click, closing the list; Escape closes without a pick", () => {
    const { trigger, onChange } = setup("a");
    fireEvent.click(trigger);
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    fireEvent.keyDown(trigger, { key: "Enter" });
    expect(onChange).toHaveBeenLastCalledWith("b");
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole("option", { name: "Gamma" }));
    expect(onChange).toHaveBeenLastCalledWith("c");

    fireEvent.click(trigger);
    fireEvent.keyDown(trigger, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it("closes on a press outside and never opens while disabled", () => {
    const { trigger } = setup("a");
    fireEvent.click(trigger);
    fireEvent.mouseDown(screen.getByTestId("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("does not open while disabled", () => {
    const { trigger } = setup("a", true);
    fireEvent.click(trigger);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
