// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BOTTOM_GAP, fitBarSpace, legendBottom, LIVE_FIT_LIMITS, topGap } from "./chartFit";

describe("fitting a series into the pane", () => {
  it.each([
    [800, 40, 20],
    [800, 80, 10],
    [800, 10_000, 0.08],
    [200, 10_000, 0.02],
    [100, 10_000, 0.02],
    [800, 5, 20],
    [0, 40, null],
    [800, 0, null],
  ])("%d px for %d bars: a bar space of %s", (width, count, space) => {
    expect(fitBarSpace(width, count)).toBe(space);
  });

  it.each([
    [900, 300, 3],
    [900, 600, 1.5],
    [900, 10_000, 1.5],
  ])("a live series: %d px for %d points, a bar space of %s (its newest points when it is longer)", (width, count, space) => {
    expect(fitBarSpace(width, count, LIVE_FIT_LIMITS)).toBe(space);
  });
});

describe("the legend's room", () => {
  const rows = (marks: string) => [...marks].map((c) => c === "#");
  it.each([
    ["", null],
    ["....", null],
    ["..###..##...", 9],
    // Rows of one legend are a few pixels apart; a marker far below is not legend.
    [`##${".".repeat(10)}##${".".repeat(20)}#`, 14],
  ])("%s ends at %s", (marks, bottom) => {
    expect(legendBottom(rows(marks))).toBe(bottom);
  });

  it.each([
    [98, 210],
    [40, 400],
    [100, 120],
  ])("a gap that puts the highest price %d px down a %d px pane", (reserved, height) => {
    const gap = topGap(reserved, height)!;
    const rate = gap >= 1 ? gap / height : gap;
    const top = (height * rate) / (1 + rate + BOTTOM_GAP);
    expect(top).toBeCloseTo(Math.min(reserved, height * 0.75), 6);
  });

  it("keeps the default without a legend or a pane", () => {
    expect(topGap(0, 200)).toBeNull();
    expect(topGap(50, 0)).toBeNull();
  });
});
