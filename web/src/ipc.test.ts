import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isSessionError, linkState, listen, onLinkState, resetIpcForTests, type EventName, type LinkState } from "./ipc";

// The transport under test carries any name and arguments; the names below
// are the fake agent's, not the table's (the table's types are tested in
// ipc.types.test.ts).
const send = invoke as unknown as (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// A scripted stand-in for the browser's WebSocket, driven by the test.
class FakeSocket {
  static last: FakeSocket | null = null;
  sent: Record<string, unknown>[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) {
    FakeSocket.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  receive(message: unknown) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

type Call = { url: string; init: RequestInit };

function jsonResponse(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

describe("ipc bridge", () => {
  let calls: Call[];

  beforeEach(() => {
    calls = [];
    resetIpcForTests();
    FakeSocket.last = null;
    sessionStorage.clear();
    window.history.replaceState(null, "", "/#c=launch-code-1");
    vi.stubGlobal("WebSocket", FakeSocket);
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        calls.push({ url, init });
        if (url === "/session") return jsonResponse({ secret: "s3cret" });
        if (url === "/ipc/get_answer") return jsonResponse({ ok: true, value: { answer: 42 } });
        if (url === "/ipc/broken") return jsonResponse({ ok: false, error: "Database pool not available" });
        return new Response("refused", { status: 403 });
      }),
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("trades the launch code once and sends the secret with every command", async () => {
    await expect(send("get_answer", { mint: "M1" })).resolves.toEqual({ answer: 42 });
    await expect(send("get_answer")).resolves.toEqual({ answer: 42 });

    const sessionCalls = calls.filter((c) => c.url === "/session");
    expect(sessionCalls).toHaveLength(1);
    expect(JSON.parse(String(sessionCalls[0].init.body))).toEqual({ code: "launch-code-1" });
    expect(window.location.hash).toBe("");

    const commandCall = calls.find((c) => c.url === "/ipc/get_answer")!;
    expect((commandCall.init.headers as Record<string, string>)["X-Vexarin-Session"]).toBe("s3cret");
    expect(JSON.parse(String(commandCall.init.body))).toEqual({ mint: "M1" });
  });

  it("rejects with the command's error text, and plainly on a refused request", async () => {
    await expect(send("broken")).rejects.toBe("Database pool not available");
    await expect(send("plugin:notification|notify")).rejects.toBe(
      "Command plugin:notification|notify failed (HTTP 403)",
    );
    expect(calls.some((c) => c.url === "/ipc/plugin%3Anotification%7Cnotify")).toBe(true);
  });

  it("a reloaded window reuses its stored secret", async () => {
    await send("get_answer");
    resetIpcForTests();
    window.history.replaceState(null, "", "/");
    await send("get_answer");
    expect(calls.filter((c) => c.url === "/session")).toHaveLength(1);
  });

  it("listen resolves after the acknowledgement and delivers only its event", async () => {
    const received: unknown[] = [];
    const listening = listen("new-trade", (e) => received.push(e.payload));

    await vi.waitFor(() => expect(FakeSocket.last?.sent[0]).toEqual({ type: "hello", secret: "s3cret" }));
    const socket = FakeSocket.last!;
    socket.receive({ type: "welcome" });
    await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
    const listenMsg = socket.sent[1] as { type: string; id: number; event: string };
    expect(listenMsg).toMatchObject({ type: "listen", event: "new-trade" });

    let resolved = false;
    listening.then(() => (resolved = true));
    await Promise.resolve();
    expect(resolved).toBe(false);
    socket.receive({ type: "ack", id: listenMsg.id });
    const unlisten = await listening;

    socket.receive({ type: "event", event: "new-trade", payload: { n: 1 } });
    socket.receive({ type: "event", event: "trade-closed", payload: { n: 2 } });
    expect(received).toEqual([{ n: 1 }]);

    unlisten();
    expect(socket.sent[2]).toEqual({ type: "unlisten", id: listenMsg.id });
    socket.receive({ type: "event", event: "new-trade", payload: { n: 3 } });
    expect(received).toEqual([{ n: 1 }]);
  });

  it("listen rejects with the native side's text when the subscription is refused", async () => {
    const received: unknown[] = [];
    const listening = listen("one-too-many" as EventName, (e) => received.push(e.payload));
    // The event channel is the page's one socket: opened here when this test
    // runs alone, else the one an earlier test opened.
    await vi.waitFor(() => expect(FakeSocket.last?.sent.length).toBeGreaterThan(0));
    const socket = FakeSocket.last!;
    if (socket.sent.length === 1) socket.receive({ type: "welcome" });
    await vi.waitFor(() => expect(socket.sent.at(-1)).toMatchObject({ type: "listen", event: "one-too-many" }));
    const listenMsg = socket.sent.at(-1) as { id: number };

    socket.receive({ type: "error", id: listenMsg.id, error: "A page may listen to at most 1024 events" });
    await expect(listening).rejects.toBe("A page may listen to at most 1024 events");
    socket.receive({ type: "event", event: "one-too-many", payload: 1 });
    expect(received).toEqual([]);
  });
});

describe("a page without a session, and the page's link", () => {
  let sessionStatus: number;
  let commandStatus: number;

  beforeEach(() => {
    resetIpcForTests();
    FakeSocket.last = null;
    sessionStorage.clear();
    sessionStatus = 200;
    commandStatus = 200;
    vi.stubGlobal("WebSocket", FakeSocket);
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        if (url === "/session") {
          return sessionStatus === 200 ? jsonResponse({ secret: "s3cret" }) : new Response("Unknown or used launch code", { status: sessionStatus });
        }
        if (commandStatus === 401) return new Response("No session", { status: 401 });
        return jsonResponse({ ok: true, value: 1 });
      }),
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const problemOf = async (call: Promise<unknown>) => {
    const error = await call.then(
      () => null,
      (e: unknown) => e,
    );
    return isSessionError(error) ? error.problem : `not a session error: ${String(error)}`;
  };

  it.each([
    ["a spent launch code", "/#c=spent", 403, 200, null, "used"],
    ["no code and nothing stored", "/", 200, 200, null, "missing"],
    ["a stored secret the agent no longer knows", "/", 200, 401, "old-secret", "expired"],
  ])("%s is told as a session problem", async (_what, address, session, command, stored, problem) => {
    window.history.replaceState(null, "", address);
    if (stored) sessionStorage.setItem("vexarin.session", stored);
    sessionStatus = session;
    commandStatus = command;
    expect(await problemOf(invoke("check_setup_needed"))).toBe(problem);
    if (problem === "expired") expect(sessionStorage.getItem("vexarin.session")).toBeNull();
  });

  it("the link opens with the socket's welcome and is lost when the socket drops", async () => {
    window.history.replaceState(null, "", "/#c=fresh");
    const seen: LinkState[] = [];
    const stop = onLinkState((state) => seen.push(state));
    expect(linkState()).toBe("connecting");
    const listening = listen("feed-connection-status", () => {});
    await vi.waitFor(() => expect(FakeSocket.last?.sent[0]).toMatchObject({ type: "hello" }));
    const socket = FakeSocket.last!;
    socket.receive({ type: "welcome" });
    expect(linkState()).toBe("open");
    await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
    socket.receive({ type: "ack", id: (socket.sent[1] as { id: number }).id });
    // Nothing left to renew: the drop starts no reconnection loop.
    (await listening)();
    socket.onclose?.();
    expect(linkState()).toBe("lost");
    expect(seen).toEqual(["open", "lost"]);
    stop();
  });
});
