// Radar test helpers: a scripted bridge filled from a table of commands, a
// store on it whose frames run only when the test says so, and a token maker.

import { FakeBridge } from "../testing/fakeBridge";
import { RadarStore } from "./radarStore";

export { FakeBridge };
export type CommandHandler = (args: Record<string, unknown>) => unknown;

export function fakeBridge(commands: Record<string, CommandHandler> = {}): FakeBridge {
  const bridge = new FakeBridge();
  for (const [name, handler] of Object.entries(commands)) bridge.answer(name, handler);
  return bridge;
}

export function storeWithFrames(bridge: FakeBridge, now: () => number = Date.now) {
  let pending: (() => void) | null = null;
  const store = new RadarStore({
    bridge,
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
  };
}

export function token(mint: string, score?: number, extra: Record<string, unknown> = {}) {
  return { mint, ...(score === undefined ? {} : { comprehensive_score: score }), ...extra };
}
