import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../testing/fakeBridge";
import { openExternalLink, openWithOpener } from "./openWebLink";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

// openWebLink itself is checked with the setup wizard that uses it.
describe("the token pages' link openers", () => {
  const openers = [
    ["openWithOpener", (url: string) => openWithOpener(url, "❌ Failed to open website:")],
    ["openExternalLink", openExternalLink],
  ] as const;
  const refused = ["javascript:alert(1)", "file:///etc/passwd", "data:text/html,<b>x</b>", "vexarin://open", "not a link"];

  it.each(openers.flatMap(([name, open]) => refused.map((url) => [name, open, url] as const)))(
    "%s refuses %s",
    async (_name, open, url) => {
      const window_ = vi.spyOn(window, "open").mockImplementation(() => null);
      await open(url);
      expect(bridge.calls).toEqual([]);
      expect(window_).not.toHaveBeenCalled();
    },
  );

  it("hands a web link to the opener plugin, and to the shell plugin", async () => {
    bridge.answer("plugin:opener|open_url", null).answer("plugin:shell|open", null);
    await openWithOpener("https://example.com/a", "unused");
    await openExternalLink("http://example.com/b");
    expect(bridge.calls).toEqual([
      { command: "plugin:opener|open_url", args: { url: "https://example.com/a" } },
      { command: "plugin:shell|open", args: { path: "http://example.com/b" } },
    ]);
  });
});
