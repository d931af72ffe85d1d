// A fake bridge for radar tests: commands answer from a table of handlers,
// events are delivered by emit(), and frames run only when the test says so.

import { vi } from "vitest";
import type { EventCallback } from "../ipc";
import { RadarStore } from "./radarStore";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export function fakeBridge(commands: Record<string, CommandHandler> = {}) {
  const handlers = new Map<string, Set<EventCallback<unknown>>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const handler = commands[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  });
  const listen = vi.fn(async (event: string, handler: EventCallback<unknown>) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => {
      handlers.get(event)?.delete(handler);
    };
  });
  return {
    commands,
    invoke,
    listen,
    emit(event: string, payload?: unknown) {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
    listenerCount(event: string): number {
      return handlers.get(event)?.size ?? 0;
    },
    calls(command: string): Array<Record<string, unknown> | undefined> {
      return invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
    },
  };
}

export type FakeBridge = ReturnType<typeof fakeBridge>;

// A store on the fake bridge whose frames wait for runFrame().
export function storeWithFrames(bridge: FakeBridge, now: () => number = Date.now) {
  let pending: (() => void) | null = null;
  const store = new RadarStore({
    bridge: {
      invoke: bridge.invoke as never,
      listen: bridge.listen as never,
    },
    now,
    scheduleFrame: (callback) => {
      pending = callback;
      return () => {
        pending = null;
      };
    },
  });
  return {
    store,
    runFrame() {
      const callback = pending;
      pending = null;
      callback?.();
    },
    framePending: () => pending !== null,
  };
}

export function token(mint: string, score?: number, extra: Record<string, unknown> = {}) {
  return { mint, ...(score === undefined ? {} : { comprehensive_score: score }), ...extra };
}
