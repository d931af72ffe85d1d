import { useEffect, useRef } from "react";
import { listen, type EventName, type UnlistenFn } from "../ipc";

type Handler = (payload: Record<string, unknown>) => void;

// The rows' trade events through one native listener per event name: each
// event goes straight to the rows of its trade id, so hundreds of rows cost
// one subscription and one lookup per event instead of one each.
class RowEvents {
  private readonly byId = new Map<string, Set<Handler>>();
  private unlisten: UnlistenFn | null = null;
  // Bumped whenever the listener goes, so a registration that resolves afterwards knows it is not wanted.
  private generation = 0;

  constructor(private readonly event: EventName) {}

  watch(id: string, handler: Handler): () => void {
    let set = this.byId.get(id);
    if (!set) this.byId.set(id, (set = new Set()));
    set.add(handler);
    if (this.byId.size === 1 && set.size === 1) this.start();
    return () => {
      set.delete(handler);
      if (set.size === 0 && this.byId.get(id) === set) this.byId.delete(id);
      if (this.byId.size === 0) this.stop();
    };
  }

  private start(): void {
    const generation = ++this.generation;
    listen(this.event, ({ payload }) => {
      if (typeof payload !== "object" || payload === null) return;
      const id = (payload as { id?: unknown }).id;
      if (typeof id !== "string") return;
      for (const handler of [...(this.byId.get(id) ?? [])]) handler(payload as Record<string, unknown>);
    }).then(
      (stop) => {
        if (generation === this.generation) this.unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error(`Failed to listen to ${this.event}:`, error),
    );
  }

  private stop(): void {
    this.generation += 1;
    this.unlisten?.();
    this.unlisten = null;
  }
}

const channels = new Map<EventName, RowEvents>();

function channel(event: EventName): RowEvents {
  let found = channels.get(event);
  if (!found) channels.set(event, (found = new RowEvents(event)));
  return found;
}

/** Calls `handler` with every `event` of the trade `id` while enabled; the handler sees the latest state. */
export function useTradeEvent(event: EventName, id: string | undefined, handler: Handler, enabled = true): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(() => {
    if (!enabled || !id) return;
    return channel(event).watch(id, (payload) => handlerRef.current(payload));
  }, [event, id, enabled]);
}
