import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RadarLoading } from "./RadarLoading";
import { fakeBridge } from "./testBridge";

async function mounted() {
  const bridge = fakeBridge();
  render(<RadarLoading bridge={bridge} />);
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
  const push = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));
  return { bridge, push };
}

const text = () => document.body.textContent ?? "";

describe("RadarLoading", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("follows the agent's phases and progress", async () => {
    const { push } = await mounted();
    expect(screen.getByText("Nettoyage initial...")).toBeTruthy();
    expect(text()).toContain("Suppression des tokens orphelins pour optimiser les performances.");

    push("initial-loading-state-change", { isLoading: true, phase: 2, message: "x" });
    expect(screen.getByText("Chargement du cache...")).toBeTruthy();
    expect(text()).toContain("Vexarin recalcule les scores complets pour tous les tokens.");

    push("cache-init-progress", { current: 3, total: 10, percentage: 30, mint: "Mint3", symbol: "THREE" });
    expect(screen.getByText("Chargement tokens... 3/10")).toBeTruthy();
    expect(screen.getByText("30%")).toBeTruthy();
    // The symbol is outside text, held in a bdi of its own inside the line.
    const processing = screen.getByText((_, el) => el?.textContent === "Processing: THREE (Mint3)" && el.tagName === "DIV");
    expect(processing.querySelector("bdi")?.textContent).toBe("THREE");
  });

  it.each([
    ["cache-init-complete", { successfully_loaded: 10, top_score: 77.26 }, "Successfully loaded 10 tokens", "Top score: 77.3"],
    ["initial-loading-state-change", { isLoading: false, phase: 3 }, "Successfully loaded 0 tokens", "Top score: 0.0"],
  ])("%s shows the ready view for 2 s, then ignores later events", async (event, payload, loaded, top) => {
    const { push } = await mounted();
    push(event, payload);
    expect(screen.getByText("Cache Ready!")).toBeTruthy();
    expect(text()).toContain(loaded);
    expect(text()).toContain(top);
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByText("Cache Ready!")).toBeNull();
    push("cache-init-progress", { current: 1, total: 5, percentage: 20, mint: "m", symbol: "s" });
    expect(screen.queryByText("Chargement tokens... 1/5")).toBeNull();
  });
});
