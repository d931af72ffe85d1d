import { useEffect, useRef } from "react";
import { invoke, type EventName, type UnlistenFn } from "../ipc";
import { tokenEvents } from "./tokenEvents";
import type { TokenRecord } from "./tokenValues";

// Listens, while the calling panel shows `mint` (and `enabled`), to `event`
// through the shared token events: the panel gets its mint's payloads once
// per frame, oldest first. `onRefused` says why the listener could not be set
// up (logged as "Failed to listen to {event}:" without it).
export function useTokenEvents(
  event: EventName,
  mint: string,
  onPayloads: (payloads: readonly TokenRecord[]) => void,
  enabled = true,
  onRefused?: (failure: unknown) => void,
): void {
  const handler = useRef(onPayloads);
  const refused = useRef(onRefused);
  useEffect(() => {
    handler.current = onPayloads;
    refused.current = onRefused;
  });

  useEffect(() => {
    if (!enabled || !mint) return;
    let active = true;
    let stop: UnlistenFn | undefined;
    tokenEvents
      .listen(event, mint, (payloads) => {
        if (active) handler.current(payloads);
      })
      .then(
        (unlisten) => {
          if (active) stop = unlisten;
          else unlisten();
        },
        (failure: unknown) => {
          if (refused.current) refused.current(failure);
          else console.error(`Failed to listen to ${event}:`, failure);
        },
      );
    return () => {
      active = false;
      stop?.();
    };
  }, [event, mint, enabled]);
}

// Subscribes to the token while the calling panel shows it and hands the
// panel the "individual-token-update"s of that mint (a frame's worth at a
// time, oldest first). `listenUnsubscribed` says whether the panel still
// listens when the subscription was refused. Leaving the mint (or the page)
// stops listening and unsubscribes.
export function useTokenUpdates(
  mint: string,
  onUpdates: (records: readonly TokenRecord[]) => void,
  { listenUnsubscribed, logTag }: { listenUnsubscribed: boolean; logTag: string },
): void {
  const handler = useRef(onUpdates);
  useEffect(() => {
    handler.current = onUpdates;
  });

  useEffect(() => {
    if (!mint) return;
    let active = true;
    let unlisten: UnlistenFn | undefined;
    const start = async () => {
      let subscribed = true;
      try {
        await invoke("subscribe_to_token", { mint });
      } catch (failure) {
        subscribed = false;
        console.error(`${logTag} Failed to subscribe to token:`, failure);
      }
      if (!active || (!subscribed && !listenUnsubscribed)) return;
      try {
        const stop = await tokenEvents.listen("individual-token-update", mint, (records) => {
          if (active) handler.current(records);
        });
        if (active) unlisten = stop;
        else stop();
      } catch (failure) {
        console.error(`${logTag} Failed to listen to token updates:`, failure);
      }
    };
    void start();
    return () => {
      active = false;
      unlisten?.();
      invoke("unsubscribe_from_token", { mint }).catch((failure: unknown) =>
        console.error(`${logTag} Failed to unsubscribe from token:`, failure),
      );
    };
  }, [mint, listenUnsubscribed, logTag]);
}
