import { useEffect } from "react";
import { invoke, listen, type UnlistenFn } from "../ipc";

// Starts the agent's periodic cleanup, then runs one unified cleanup on the
// first cache refresh that it handles successfully.
export function useStartupCleanup(): void {
  useEffect(() => {
    let active = true;
    let stop: UnlistenFn | undefined;
    let running = false;
    let done = false;

    (async () => {
      try {
        await invoke("start_automatic_cleanup");
      } catch (error) {
        console.error("Failed to start automatic cleanup:", error);
      }
      if (!active) return;
      try {
        const unlisten = await listen("cache-refreshed", async () => {
          if (!active || running || done) return;
          running = true;
          try {
            await invoke("unified_cleanup", { minScore: 25, maxPriceDrop: -30, maxInactiveMinutes: 1, minAgeMinutes: 2 });
            done = true;
            stop?.();
            stop = undefined;
          } catch (error) {
            console.error("Unified cleanup after cache refresh failed:", error);
          } finally {
            running = false;
          }
        });
        if (active && !done) stop = unlisten;
        else unlisten();
      } catch (error) {
        console.error("Failed to listen to cache-refreshed:", error);
      }
    })();

    return () => {
      active = false;
      stop?.();
    };
  }, []);
}
