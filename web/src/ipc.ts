// The one bridge between the page and the native side.
//
//   invoke(command, args)  -> the command's JSON result; rejects with its error text.
//                             The command and its keys are those of the agent's
//                             table (generated/native.ts): another name or key
//                             does not compile
//   invokeMissing(command, args) -> the same, for exactly the commands the
//                             table does not hold yet (knownMissingCommands.ts)
//   listen(event, handler) -> resolves once the native side acknowledged the
//                             subscription (rejects with its text when refused:
//                             a page may listen to a bounded number of events);
//                             the returned function unsubscribes. The event and
//                             its payload are those of the agent's event table
//                             (generated/native.ts): another name, or a key the
//                             payload does not carry, does not compile
//
// Access: the window is opened with a one-time launch code in the URL fragment
// (#c=...). The page trades it once at /session for the window's secret, which
// every command and the event socket carry. The secret is kept in
// sessionStorage so a reload of the same window keeps working.
//
// A page that cannot get a session (its code was spent by another tab, it
// was opened without one, or the agent no longer knows its secret) is told
// so by a SessionError, which the root shows instead of its screens.
//
//   linkState() / onLinkState(handler) -> the event socket's state: "connecting"
//                             until its first welcome, "open", "lost" once it
//                             dropped (the agent stopped or is unreachable)

import type { CommandArgs, CommandName, EventName, EventPayloads } from "./generated/native";
import type { KnownMissingCommandName } from "./knownMissingCommands";
import { SessionError } from "./sessionError";

export type EventCallback<T> = (event: { event: string; payload: T }) => void;
export type UnlistenFn = () => void;
export type { EventName, EventPayloads };
// A subscription to one event of the agent's table, its handler given that
// event's payload.
export type Listen = <E extends EventName>(event: E, handler: EventCallback<EventPayloads[E]>) => Promise<UnlistenFn>;

const SESSION_STORAGE_KEY = "vexarin.session";
const SESSION_HEADER = "X-Vexarin-Session";

export { isSessionError, SessionError, type SessionProblem } from "./sessionError";

let sessionPromise: Promise<string> | null = null;

function readLaunchCode(): string | null {
  const fragment = window.location.hash.replace(/^#/, "");
  const code = new URLSearchParams(fragment).get("c");
  if (code) {
    // The code is single-use: drop it from the address so it is never reused.
    window.history.replaceState(null, "", window.location.pathname + window.location.search);
  }
  return code;
}

async function obtainSession(): Promise<string> {
  const code = readLaunchCode();
  if (code) {
    const response = await fetch("/session", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    });
    if (response.status === 403) throw new SessionError("used", "This window's link was already used");
    if (!response.ok) throw new Error("This window could not open a session with Vexarin");
    const { secret } = (await response.json()) as { secret: string };
    sessionStorage.setItem(SESSION_STORAGE_KEY, secret);
    return secret;
  }
  const stored = sessionStorage.getItem(SESSION_STORAGE_KEY);
  if (stored) return stored;
  throw new SessionError("missing", "This window has no session with Vexarin");
}

function session(): Promise<string> {
  if (!sessionPromise) {
    sessionPromise = obtainSession().catch((error: unknown) => {
      sessionPromise = null;
      throw error;
    });
  }
  return sessionPromise;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: string };

// One command's call: its name, then its arguments, which may be left out
// when the command needs none of its keys.
type CallOf<C extends CommandName> = {} extends CommandArgs[C]
  ? [command: C, args?: CommandArgs[C]]
  : [command: C, args: CommandArgs[C]];
export type InvokeCall = { [C in CommandName]: CallOf<C> }[CommandName];

export function invoke<T = unknown>(...[command, args]: InvokeCall): Promise<T> {
  return send<T>(command, args ?? {});
}

// A command the page already calls although the agent has none by that name
// (the answer is then "Command {name} not found"); each one is listed with its
// reason in knownMissingCommands.ts.
export function invokeMissing<T = unknown>(command: KnownMissingCommandName, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>(command, args);
}

async function send<T>(command: string, args: object): Promise<T> {
  const secret = await session();
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", [SESSION_HEADER]: secret },
    body: JSON.stringify(args),
  });
  if (response.status === 401) {
    // The agent does not know this window's secret: it was restarted since.
    sessionStorage.removeItem(SESSION_STORAGE_KEY);
    sessionPromise = null;
    throw new SessionError("expired", "Vexarin no longer knows this window's session");
  }
  let reply: Reply;
  try {
    reply = (await response.json()) as Reply;
  } catch {
    throw `Command ${command} failed (HTTP ${response.status})`;
  }
  if (reply.ok) return reply.value as T;
  // Like the native side's error texts: the rejection value is the text itself.
  throw reply.error;
}

// ---- the page's link to the agent ----------------------------------------

export type LinkState = "connecting" | "open" | "lost";

let currentLink: LinkState = "connecting";
const linkWatchers = new Set<(state: LinkState) => void>();

function setLinkState(next: LinkState): void {
  if (next === currentLink) return;
  currentLink = next;
  for (const watcher of [...linkWatchers]) watcher(next);
}

export function linkState(): LinkState {
  return currentLink;
}

/** Calls `handler` on every change of the event socket's state. */
export function onLinkState(handler: (state: LinkState) => void): UnlistenFn {
  linkWatchers.add(handler);
  return () => {
    linkWatchers.delete(handler);
  };
}

// ---- events -------------------------------------------------------------

type Subscription = { event: string; handler: EventCallback<unknown> };

class EventChannel {
  private socket: WebSocket | null = null;
  private ready: Promise<WebSocket> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: () => void; reject: (error: string) => void }>();
  private readonly subscriptions = new Map<number, Subscription>();

  private connect(): Promise<WebSocket> {
    if (this.ready) return this.ready;
    this.ready = session().then(
      (secret) =>
        new Promise<WebSocket>((resolve, reject) => {
          const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
          const socket = new WebSocket(`${scheme}//${window.location.host}/events`);
          socket.onopen = () => socket.send(JSON.stringify({ type: "hello", secret }));
          socket.onmessage = (message) => {
            const data = JSON.parse(String(message.data)) as {
              type: string;
              id?: number;
              event?: string;
              payload?: unknown;
              error?: string;
            };
            if (data.type === "welcome") {
              this.socket = socket;
              setLinkState("open");
              resolve(socket);
            } else if (data.type === "ack" && data.id !== undefined) {
              this.pending.get(data.id)?.resolve();
              this.pending.delete(data.id);
            } else if (data.type === "error" && data.id !== undefined) {
              this.subscriptions.delete(data.id);
              this.pending.get(data.id)?.reject(data.error ?? "The subscription was refused");
              this.pending.delete(data.id);
            } else if (data.type === "event" && data.event !== undefined) {
              for (const sub of this.subscriptions.values()) {
                if (sub.event === data.event) sub.handler({ event: data.event, payload: data.payload });
              }
            }
          };
          socket.onclose = () => {
            const wasOpen = this.socket === socket;
            this.socket = null;
            this.ready = null;
            // Dropped, or refused before its welcome: the agent stopped or
            // cannot be reached.
            setLinkState("lost");
            if (!wasOpen) reject(new Error("The event connection to Vexarin was refused"));
            else if (this.subscriptions.size > 0) this.resubscribe();
          };
        }),
    );
    this.ready.catch(() => {
      this.ready = null;
      setLinkState("lost");
    });
    return this.ready;
  }

  // After a dropped connection, subscriptions that are still wanted are renewed.
  private resubscribe(): void {
    setTimeout(() => {
      this.connect()
        .then((socket) => {
          for (const [id, sub] of this.subscriptions) {
            socket.send(JSON.stringify({ type: "listen", id, event: sub.event }));
          }
        })
        .catch(() => this.resubscribe());
    }, 1000);
  }

  // For tests: forget the socket and every subscription.
  forget(): void {
    this.socket = null;
    this.ready = null;
    this.pending.clear();
    this.subscriptions.clear();
  }

  async listen(event: string, handler: EventCallback<unknown>): Promise<UnlistenFn> {
    const socket = await this.connect();
    const id = this.nextId++;
    await new Promise<void>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.subscriptions.set(id, { event, handler });
      socket.send(JSON.stringify({ type: "listen", id, event }));
    });
    return () => {
      if (!this.subscriptions.delete(id)) return;
      this.socket?.send(JSON.stringify({ type: "unlisten", id }));
    };
  }
}

const channel = new EventChannel();

export function listen<E extends EventName>(event: E, handler: EventCallback<EventPayloads[E]>): Promise<UnlistenFn> {
  return channel.listen(event, handler as EventCallback<unknown>);
}

// For tests: forget the session so the next call starts afresh.
export function resetIpcForTests(): void {
  sessionPromise = null;
  currentLink = "connecting";
  linkWatchers.clear();
  channel.forget();
}
