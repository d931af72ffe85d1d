import { useEffect, useRef } from "react";
import { invoke, listen, type UnlistenFn } from "../ipc";
import { isRecord, type TokenRecord } from "./tokenValues";

// Subscribes to the token while the calling panel shows it and hands the
// panel every "individual-token-update" of that mint. `listenUnsubscribed`
// says whether the panel still listens when the subscription was refused.
// Leaving the mint (or the page) stops listening and unsubscribes.
export function useTokenUpdates(
  mint: string,
  onUpdate: (record: TokenRecord) => void,
  { listenUnsubscribed, logTag }: { listenUnsubscribed: boolean; logTag: string },
): void {
  const handler = useRef(onUpdate);
  useEffect(() => {
    handler.current = onUpdate;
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
        const stop = await listen<unknown>("individual-token-update", ({ payload }) => {
          if (active && isRecord(payload) && payload.mint === mint) handler.current(payload);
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
