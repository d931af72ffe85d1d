// A scripted stand-in for the bridge module (./ipc) in component tests:
//
//   vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);
//
// Commands answer what the test scripted (an unknown name fails like the agent
// does: "Command {name} not found"); events are emitted by the test to the
// page's current listeners.
import type { EventCallback, LinkState, UnlistenFn } from "../ipc";
import { isSessionError, SessionError } from "../sessionError";

type Handler = (args: Record<string, unknown>) => unknown;

export type Deferred<T> = { promise: Promise<T>; resolve: (value: T) => void; reject: (error: unknown) => void };

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[] = [];
  private readonly commands = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<EventCallback<unknown>>>();
  private readonly refusedEvents = new Set<string>();
  private link: LinkState = "open";
  private readonly linkWatchers = new Set<(state: LinkState) => void>();

  reset(): void {
    this.link = "open";
    this.linkWatchers.clear();
    this.calls = [];
    this.commands.clear();
    this.listeners.clear();
    this.refusedEvents.clear();
  }

  /** Scripts a command: a function of the arguments, or a fixed answer. */
  answer(command: string, value: unknown): this {
    this.commands.set(command, typeof value === "function" ? (value as Handler) : () => value);
    return this;
  }

  fail(command: string, error: unknown): this {
    this.commands.set(command, () => Promise.reject(error));
    return this;
  }

  refuseListen(event: string): this {
    this.refusedEvents.add(event);
    return this;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  /** The page's link to the agent (the event socket): "open" unless set. */
  setLink(state: LinkState): void {
    this.link = state;
    for (const watcher of [...this.linkWatchers]) watcher(state);
  }

  linkState = (): LinkState => this.link;

  onLinkState = (handler: (state: LinkState) => void): UnlistenFn => {
    this.linkWatchers.add(handler);
    return () => {
      this.linkWatchers.delete(handler);
    };
  };

  invoke = <T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> => this.run<T>(command, args);

  // The page's calls of commands the agent does not have yet land in the same script.
  invokeMissing = <T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    this.run<T>(command, args);

  private async run<T>(command: string, args: Record<string, unknown>): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.commands.get(command);
    if (!handler) throw `Command ${command} not found`;
    return (await handler(args)) as T;
  }

  listen = async <T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> => {
    if (this.refusedEvents.has(event)) throw `Listening to ${event} was refused`;
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const entry = handler as EventCallback<unknown>;
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };
}

export const bridge = new FakeBridge();

export const ipcModule = {
  invoke: bridge.invoke,
  invokeMissing: bridge.invokeMissing,
  listen: bridge.listen,
  linkState: bridge.linkState,
  onLinkState: bridge.onLinkState,
  SessionError,
  isSessionError,
  resetIpcForTests: () => {},
};
