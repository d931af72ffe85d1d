import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOTIFICATION_MS, useNotification } from "./useNotification";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the dialog's message line", () => {
  it("clears a message four seconds after it was set", () => {
    const { result } = renderHook(() => useNotification());
    act(() => result.current.notify("Configuration saved successfully", "success"));
    act(() => vi.advanceTimersByTime(NOTIFICATION_MS - 1));
    expect(result.current.notification).toEqual({ message: "Configuration saved successfully", type: "success" });
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.notification).toBeNull();
  });

  it("lets an earlier message's timer clear the later message", () => {
    const { result } = renderHook(() => useNotification());
    act(() => result.current.notify("first", "success"));
    act(() => vi.advanceTimersByTime(3000));
    act(() => result.current.notify("second", "error"));
    expect(result.current.notification).toEqual({ message: "second", type: "error" });
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.notification).toBeNull();
  });

  it("keeps a lasting message shown, unless an earlier timer fires", () => {
    const { result } = renderHook(() => useNotification());
    act(() => result.current.notifyLasting("✅ Real trading enabled!", "success"));
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current.notification?.message).toBe("✅ Real trading enabled!");
    act(() => result.current.notify("earlier", "success"));
    act(() => vi.advanceTimersByTime(1000));
    act(() => result.current.notifyLasting("lasting", "error"));
    act(() => vi.advanceTimersByTime(NOTIFICATION_MS));
    expect(result.current.notification).toBeNull();
  });

  it("drops its pending timers when the dialog closes", () => {
    const { result, unmount } = renderHook(() => useNotification());
    act(() => result.current.notify("message", "success"));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
