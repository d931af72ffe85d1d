import { useEffect, useState } from "react";
import { invoke, linkState, listen, onLinkState, type LinkState, type UnlistenFn } from "../ipc";

// The feed connection as the agent reports it ("feed-connection-status",
// and get_feed_connection_status for a page that opens later).
export type FeedState = "starting" | "connecting" | "connected" | "reconnecting" | "stopped";
type FeedStatusPayload = { state?: unknown; retry_in_ms?: unknown };

export type FeedStatus = {
  link: LinkState;
  feed: FeedState | null; // null until the agent has answered
  nextAttemptAt: number | null; // Date.now() milliseconds of the next attempt, while reconnecting
};

const FEED_STATES: readonly string[] = ["starting", "connecting", "connected", "reconnecting", "stopped"];

function readPayload(payload: FeedStatusPayload | null | undefined, now: number): Omit<FeedStatus, "link"> | null {
  if (!payload || typeof payload.state !== "string" || !FEED_STATES.includes(payload.state)) return null;
  const retry = typeof payload.retry_in_ms === "number" && Number.isFinite(payload.retry_in_ms) ? payload.retry_in_ms : null;
  return { feed: payload.state as FeedState, nextAttemptAt: retry === null ? null : now + retry };
}

/** The page's link to the agent and the agent's link to the feed. */
export function useFeedStatus(): FeedStatus {
  const [link, setLink] = useState<LinkState>(linkState());
  const [feed, setFeed] = useState<Omit<FeedStatus, "link">>({ feed: null, nextAttemptAt: null });

  useEffect(() => {
    let active = true;
    let unlisten: UnlistenFn | undefined;
    // An event that arrives before the command's answer is newer: the answer
    // is then dropped.
    let heard = false;
    const apply = (payload: FeedStatusPayload | null | undefined) => {
      const next = readPayload(payload, Date.now());
      if (active && next) setFeed(next);
    };
    const ask = () =>
      invoke<FeedStatusPayload>("get_feed_connection_status").then(
        (payload) => !heard && apply(payload),
        (error: unknown) => console.error("Failed to read the feed connection status:", error),
      );
    const stopLink = onLinkState((state) => {
      if (!active) return;
      setLink(state);
      // Back after a drop: what happened meanwhile is asked again.
      if (state === "open") {
        heard = false;
        void ask();
      }
    });
    setLink(linkState());
    listen("feed-connection-status", (event) => {
      heard = true;
      apply(event.payload);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error("Failed to listen to feed-connection-status:", error),
    );
    void ask();
    return () => {
      active = false;
      stopLink();
      unlisten?.();
    };
  }, []);

  return { link, ...feed };
}
