import { useEffect, useRef } from "react";
import { listen, type EventName, type EventPayloads, type UnlistenFn } from "../ipc";

// Listens to a native event while the calling component is shown (and
// `enabled`); the handler always sees the component's latest state. The
// event is one of the agent's table and the handler is given its payload.
export function useNativeEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
  enabled = true,
): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    let active = true;
    let unlisten: UnlistenFn | undefined;
    listen(event, (e) => {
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
