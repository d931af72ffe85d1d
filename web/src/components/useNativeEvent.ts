import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "../ipc";

// Listens to a native event while the calling component is shown (and
// `enabled`); the handler always sees the component's latest state.
export function useNativeEvent<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    let active = true;
    let unlisten: UnlistenFn | undefined;
    listen<T>(event, (e) => {
      if (active) handlerRef.current(e.payload);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error(`Failed to listen to ${event}:`, error),
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event, enabled]);
}
