import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const kitChart = {
  getStyles: () => ({}),
  setStyles: vi.fn(),
  setBarSpace: vi.fn(),
  setOffsetRightDistance: vi.fn(),
  subscribeAction: vi.fn(),
  resize: vi.fn(),
};
vi.mock("klinecharts", () => ({ init: () => kitChart, dispose: vi.fn() }));
const { createKlineChart } = await import("./klineAdapter");

// The container's box, counting how often the page is asked for its size.
function box(width: number, height: number) {
  const element = document.createElement("div");
  const size = { width, height, reads: 0 };
  Object.defineProperty(element, "clientWidth", { get: () => (size.reads += 1, size.width) });
  Object.defineProperty(element, "clientHeight", { get: () => size.height });
  return { element, size };
}

let observers: { callback: () => void; disconnected: boolean }[] = [];

beforeEach(() => {
  observers = [];
  kitChart.resize.mockClear();
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal(
    "ResizeObserver",
    class {
      entry: { callback: () => void; disconnected: boolean };
      constructor(callback: () => void) {
        this.entry = { callback, disconnected: false };
        observers.push(this.entry);
      }
      observe() {}
      disconnect() {
        this.entry.disconnected = true;
      }
    },
  );
});

afterEach(() => vi.unstubAllGlobals());

describe("the chart's layout on its box's size", () => {
  it("lays the chart out again when its box changed size, without asking the page for the size in between", () => {
    const { element, size } = box(800, 600);
    const chart = createKlineChart(element, "live", "area");
    chart!.resize();
    expect(kitChart.resize).toHaveBeenCalledTimes(1);
    const reads = size.reads;
    // The series asks every 100 ms while trades arrive: an unchanged box costs no layout.
    for (let i = 0; i < 20; i += 1) chart!.resize();
    expect(kitChart.resize).toHaveBeenCalledTimes(1);
    expect(size.reads).toBe(reads);
    // The page laid the box out at another size: the chart follows, once.
    size.width = 1000;
    observers[0].callback();
    chart!.resize();
    expect(kitChart.resize).toHaveBeenCalledTimes(2);
    // A forced layout is done whatever the size.
    chart!.resize(true);
    expect(kitChart.resize).toHaveBeenCalledTimes(3);
    chart!.dispose();
    expect(observers[0].disconnected).toBe(true);
  });
});
