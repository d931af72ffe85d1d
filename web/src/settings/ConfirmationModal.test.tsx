import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmationModal } from "./ConfirmationModal";

describe("ConfirmationModal", () => {
  it("is absent while closed", () => {
    render(<ConfirmationModal isOpen={false} onClose={() => {}} onConfirm={() => {}} title="T" message="m" />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("defaults to a warning with Confirm and Cancel, and puts a text message in a paragraph", () => {
    render(<ConfirmationModal isOpen onClose={() => {}} onConfirm={() => {}} title="Sure?" message="It cannot be undone." />);
    expect(screen.getByText("It cannot be undone.").tagName).toBe("P");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Confirm" }).dataset.kind).toBe("warning");
  });

  it.each([
    ["danger", "danger"],
    ["warning", "warning"],
    ["info", "info"],
    ["anything else", "info"],
  ])("type %s is shown as %s", (type, kind) => {
    render(<ConfirmationModal isOpen onClose={() => {}} onConfirm={() => {}} title="T" message="m" type={type} />);
    expect(screen.getByRole("button", { name: "Confirm" }).dataset.kind).toBe(kind);
    expect(screen.getByRole("dialog").querySelector(`[data-kind="${kind}"]`)).toBeTruthy();
  });

  it("shows rich content as it is and takes its own labels", () => {
    const onConfirm = vi.fn();
    render(
      <ConfirmationModal
        isOpen
        onClose={() => {}}
        onConfirm={onConfirm}
        title="T"
        message={<ul><li>one</li></ul>}
        confirmText="Go"
        cancelText="Stay"
      />,
    );
    expect(screen.getByText("one").tagName).toBe("LI");
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Stay" })).toBeTruthy();
  });

  it("while loading, its buttons wait and Escape does nothing, but the backdrop still closes it", () => {
    const onClose = vi.fn();
    render(<ConfirmationModal isOpen onClose={onClose} onConfirm={() => {}} title="T" message="m" loading />);
    for (const button of screen.getAllByRole("button")) expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Processing..." })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("confirmation-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
