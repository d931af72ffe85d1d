import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { DatabaseWriteWarning } from "./DatabaseWriteWarning";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

const emit = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));

describe("DatabaseWriteWarning", () => {
  beforeEach(() => bridge.reset());

  it("stays from the first failing write until writing works again", async () => {
    render(<DatabaseWriteWarning />);
    await act(async () => {});
    expect(screen.queryByRole("alert")).toBeNull();

    await emit("database-write-error", { failed: 3, held: 2, message: "database or disk is full" });
    expect(screen.getByRole("alert").textContent).toContain("Database writes are failing");
    expect(screen.getByRole("alert").textContent).toContain("database or disk is full — 3 failed, 2 feed trades held");

    // Other events and later counts keep it up, with the newest figures.
    await emit("database-stats-update", {});
    await emit("database-write-error", { failed: 40, held: 0, message: "disk I/O error" });
    expect(screen.getByRole("alert").textContent).toContain("disk I/O error — 40 failed");
    expect(screen.getByRole("alert").textContent).not.toContain("held");

    await emit("database-write-recovered", { failed: 40, stored: 2, dropped: 0 });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a warning for a payload it cannot read", async () => {
    render(<DatabaseWriteWarning />);
    await act(async () => {});
    await emit("database-write-error", null);
    expect(screen.getByRole("alert").textContent).toContain("The database cannot be written.");
  });
});
