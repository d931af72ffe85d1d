// @vitest-environment node
import { describe, expect, it } from "vitest";
import { deferred, type Deferred } from "../testing/fakeBridge";
import { serialReload } from "./serialReload";

describe("serial reload", () => {
  it("runs one at a time and a burst leaves one more run", async () => {
    const runs: Deferred<void>[] = [];
    const reload = serialReload(() => {
      const d = deferred<void>();
      runs.push(d);
      return d.promise;
    });
    reload.trigger();
    for (let i = 0; i < 10; i++) reload.trigger();
    expect(runs).toHaveLength(1);
    runs[0].resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toHaveLength(2);
    runs[1].reject(new Error("down"));
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toHaveLength(2);
    reload.trigger();
    expect(runs).toHaveLength(3);
  });

  it("starts nothing once stopped", () => {
    let count = 0;
    const reload = serialReload(async () => {
      count += 1;
    });
    reload.stop();
    reload.trigger();
    expect(count).toBe(0);
  });
});
