import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../../testing/fakeBridge";
import { openProviderSite } from "./providerLinks";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

beforeEach(() => {
  bridge.reset();
  bridge.answer("plugin:shell|open", null);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("openProviderSite", () => {
  it.each([
    ["https://www.helius.dev/", true],
    ["http://example.com/", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["vexarin://open", false],
    ["not a url", false],
  ])("%s reaches the shell plugin: %s", async (url, opened) => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await openProviderSite(url);
    expect(bridge.callsOf("plugin:shell|open")).toEqual(opened ? [{ path: url }] : []);
    expect(open).not.toHaveBeenCalled();
  });
});
