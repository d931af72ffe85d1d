// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FRAME_FALLBACK_MS, frameOrTimeout } from "./frameOrTimeout";

// Frames run when the test says (none at all: a hidden window).
let frames: Map<number, FrameRequestCallback>;
const runFrames = () => {
  const due = [...frames.values()];
  frames.clear();
  due.forEach((run) => run(0));
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  frames = new Map();
  let next = 1;
  vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => {
    frames.set(next, run);
    return next++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("frameOrTimeout", () => {
  it.each([
    ["at the next frame, once", () => runFrames()],
    ["after the fallback when no frame comes, once", () => vi.advanceTimersByTime(FRAME_FALLBACK_MS)],
  ])("runs %s", (_name, step) => {
    const callback = vi.fn();
    frameOrTimeout(callback);
    expect(callback).not.toHaveBeenCalled();
    step();
    expect(callback).toHaveBeenCalledTimes(1);
    runFrames();
    vi.advanceTimersByTime(FRAME_FALLBACK_MS);
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("runs nothing once cancelled", () => {
    const callback = vi.fn();
    frameOrTimeout(callback)();
    runFrames();
    vi.advanceTimersByTime(FRAME_FALLBACK_MS);
    expect(callback).not.toHaveBeenCalled();
  });
});
