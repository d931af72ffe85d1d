import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { usePlatformFeeInfo, WALLET_POLL_MS } from "./usePlatformFeeInfo";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

let key: string | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  bridge.reset();
  key = null;
  bridge.answer("check_wallet_unlock_status", () => (key ? { public_key: key } : { is_unlocked: false }));
  bridge.answer("get_current_vexarin_fee", (args: Record<string, unknown>) => ({ fee_percentage: args.publicKey === "KeyA" ? 1 : 0.5 }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("usePlatformFeeInfo", () => {
  it("without an unlocked wallet asks for no fee", async () => {
    const { result } = renderHook(() => usePlatformFeeInfo());
    await tick();
    expect(bridge.callsOf("check_wallet_unlock_status")).toHaveLength(1);
    expect(bridge.callsOf("get_current_vexarin_fee")).toHaveLength(0);
    expect(result.current).toMatchObject({ feeInfo: null, error: null, loading: false });
  });

  it("asks once per key change and drops the fee when the wallet locks", async () => {
    key = "KeyA";
    const { result } = renderHook(() => usePlatformFeeInfo());
    await tick();
    expect(bridge.callsOf("get_current_vexarin_fee")).toEqual([{ publicKey: "KeyA" }]);
    expect(result.current.feeInfo).toEqual({ fee_percentage: 1 });
    await tick(WALLET_POLL_MS * 2);
    expect(bridge.callsOf("get_current_vexarin_fee")).toHaveLength(1);
    key = "KeyB";
    await tick(WALLET_POLL_MS);
    expect(bridge.callsOf("get_current_vexarin_fee").at(-1)).toEqual({ publicKey: "KeyB" });
    expect(result.current.feeInfo).toEqual({ fee_percentage: 0.5 });
    key = null;
    await tick(WALLET_POLL_MS);
    expect(result.current.feeInfo).toBeNull();
  });

  it("a failed poll counts as no wallet; a failed fee query leaves an error and no fee", async () => {
    key = "KeyA";
    bridge.fail("get_current_vexarin_fee", "tier unknown");
    const { result } = renderHook(() => usePlatformFeeInfo());
    await tick();
    expect(result.current).toMatchObject({ feeInfo: null, error: "tier unknown", loading: false });
    bridge.fail("check_wallet_unlock_status", "locked");
    await tick(WALLET_POLL_MS);
    expect(result.current).toMatchObject({ feeInfo: null, error: null });
  });

  it("one poll every two seconds feeds every user on the page, and stops with the last", async () => {
    key = "KeyA";
    const first = renderHook(() => usePlatformFeeInfo());
    const second = renderHook(() => usePlatformFeeInfo());
    await tick();
    await tick(WALLET_POLL_MS * 3);
    expect(bridge.callsOf("check_wallet_unlock_status")).toHaveLength(4);
    expect(bridge.callsOf("get_current_vexarin_fee")).toHaveLength(1);
    expect(second.result.current.feeInfo).toEqual(first.result.current.feeInfo);
    first.unmount();
    await tick(WALLET_POLL_MS);
    expect(bridge.callsOf("check_wallet_unlock_status")).toHaveLength(5);
    second.unmount();
    await tick(WALLET_POLL_MS * 3);
    expect(bridge.callsOf("check_wallet_unlock_status")).toHaveLength(5);
  });

  it("refetch asks again for the same key", async () => {
    key = "KeyA";
    const { result } = renderHook(() => usePlatformFeeInfo());
    await tick();
    await act(() => result.current.refetch());
    expect(bridge.callsOf("get_current_vexarin_fee")).toHaveLength(2);
  });
});
