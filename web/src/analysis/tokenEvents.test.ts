// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventCallback, UnlistenFn } from "../ipc";
import { deferred, type Deferred } from "../testing/fakeBridge";
import { TokenEventHub } from "./tokenEvents";

// A bridge whose listen answers when the test says, and frames that run when
// the test says.
function harness() {
  const handlers = new Map<string, EventCallback<unknown>>();
  const asked: string[] = [];
  const stopped: string[] = [];
  const answers: Deferred<void>[] = [];
  const listen = <T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> => {
    asked.push(event);
    const answer = deferred<void>();
    answers.push(answer);
    return answer.promise.then(() => {
      handlers.set(event, handler as EventCallback<unknown>);
      return () => {
        stopped.push(event);
        handlers.delete(event);
      };
    });
  };
  const frames: (() => void)[] = [];
  const hub = new TokenEventHub(listen, (run) => frames.push(run));
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, payload });
  const runFrame = () => frames.splice(0).forEach((run) => run());
  const acknowledge = async (index = answers.length - 1) => {
    answers[index].resolve();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { hub, asked, stopped, answers, frames, emit, runFrame, acknowledge };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("token events", () => {
  it("serves every panel of an event from one bridge listener, a frame's payloads of its mint at once, in order", async () => {
    const h = harness();
    const header = vi.fn();
    const card = vi.fn();
    const other = vi.fn();
    const ready = Promise.all([
      h.hub.listen("individual-token-update", "A", header),
      h.hub.listen("individual-token-update", "A", card),
      h.hub.listen("individual-token-update", "B", other),
    ]);
    await h.acknowledge();
    await ready;
    expect(h.asked).toEqual(["individual-token-update"]);

    h.emit("individual-token-update", { mint: "A", n: 1 });
    h.emit("individual-token-update", { mint: "C", n: 2 });
    h.emit("individual-token-update", { mint: "A", n: 3 });
    h.emit("individual-token-update", null);
    h.emit("individual-token-update", { n: 4 });
    expect(h.frames).toHaveLength(1);
    expect(header).not.toHaveBeenCalled();
    h.runFrame();
    expect(header.mock.calls).toEqual([[[{ mint: "A", n: 1 }, { mint: "A", n: 3 }]]]);
    expect(card.mock.calls).toEqual(header.mock.calls);
    expect(other).not.toHaveBeenCalled();

    // Nothing pending: no frame is asked for, and the next burst gets its own.
    h.runFrame();
    expect(header).toHaveBeenCalledTimes(1);
    h.emit("individual-token-update", { mint: "B", n: 5 });
    expect(h.frames).toHaveLength(1);
    h.runFrame();
    expect(other.mock.calls).toEqual([[[{ mint: "B", n: 5 }]]]);
  });

  it("drops a leaving panel's pending payloads and stops the bridge listener with the last panel", async () => {
    const h = harness();
    const first = vi.fn();
    const second = vi.fn();
    const pending = [h.hub.listen("transaction-update", "A", first), h.hub.listen("transaction-update", "A", second)];
    await h.acknowledge();
    const [stopFirst, stopSecond] = await Promise.all(pending);
    h.emit("transaction-update", { mint: "A" });
    stopFirst();
    h.runFrame();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(h.stopped).toEqual([]);
    stopSecond();
    stopSecond();
    expect(h.stopped).toEqual(["transaction-update"]);

    // A panel after that sets up a new bridge listener.
    const again = h.hub.listen("transaction-update", "A", first);
    await h.acknowledge();
    await again;
    expect(h.asked).toEqual(["transaction-update", "transaction-update"]);
  });

  it("stops a listener the bridge acknowledged after every panel left", async () => {
    const h = harness();
    const pending = h.hub.listen("transaction-update", "A", vi.fn());
    const answered = pending.then((stop) => stop());
    await h.acknowledge();
    await answered;
    expect(h.stopped).toEqual(["transaction-update"]);
  });

  it("hands a refusal to every waiting panel, and asks the bridge again on the next listen", async () => {
    const h = harness();
    const first = h.hub.listen("individual-token-update", "A", vi.fn());
    const second = h.hub.listen("individual-token-update", "A", vi.fn());
    h.answers[0].reject("too many listeners");
    await expect(first).rejects.toBe("too many listeners");
    await expect(second).rejects.toBe("too many listeners");
    const third = h.hub.listen("individual-token-update", "A", vi.fn());
    await h.acknowledge(1);
    await expect(third).resolves.toBeTypeOf("function");
    expect(h.asked).toHaveLength(2);
  });

  it("keeps serving the other panels when one fails on its payloads", async () => {
    const h = harness();
    const fine = vi.fn();
    const pending = [
      h.hub.listen("transaction-update", "A", () => {
        throw new Error("broken panel");
      }),
      h.hub.listen("transaction-update", "A", fine),
    ];
    await h.acknowledge();
    await Promise.all(pending);
    h.emit("transaction-update", { mint: "A" });
    h.runFrame();
    expect(fine).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith("[TokenEvents] a panel failed on its updates:", expect.any(Error));
  });
});
