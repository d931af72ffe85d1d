// The one clock behind every live duration of the Trading view: a single
// 500 ms interval runs while at least one cell shows a running duration, and
// each tick re-draws only those cells, not their rows.
import { useSyncExternalStore } from "react";

export const CLOCK_TICK_MS = 500;

const watchers = new Set<() => void>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | null = null;

function subscribe(watcher: () => void): () => void {
  watchers.add(watcher);
  if (timer === null) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const w of [...watchers]) w();
    }, CLOCK_TICK_MS);
  }
  return () => {
    watchers.delete(watcher);
    if (watchers.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

const snapshot = () => now;

/** The clock's time (ms), renewed every 500 ms while the caller is shown. */
export function useLiveNow(): number {
  return useSyncExternalStore(subscribe, snapshot);
}

/** How many intervals run (0 or 1); for tests. */
export function liveClockRunning(): boolean {
  return timer !== null;
}
