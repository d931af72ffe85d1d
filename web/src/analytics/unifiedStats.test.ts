// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { loadUnifiedStats } from "./unifiedStats";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

beforeEach(() => bridge.reset());

describe("loadUnifiedStats", () => {
  it("gives readers in one stretch of work one request, and a later reader its own while the first is unanswered", async () => {
    const first = deferred();
    bridge.answer("get_unified_stats", () => first.promise);
    const a = loadUnifiedStats();
    const b = loadUnifiedStats();
    expect(bridge.callsOf("get_unified_stats")).toHaveLength(1);

    await Promise.resolve();
    bridge.answer("get_unified_stats", { closed_trades: 2 });
    const later = loadUnifiedStats();
    expect(bridge.callsOf("get_unified_stats")).toHaveLength(2);

    first.resolve({ closed_trades: 1 });
    expect(await a).toEqual({ closed_trades: 1 });
    expect(await b).toEqual({ closed_trades: 1 });
    expect(await later).toEqual({ closed_trades: 2 });
  });
});
