import { useEffect, useState } from "react";
import s from "./Sidebar.module.css";
import { useFeedStatus, type FeedStatus } from "./useFeedStatus";

export type LiveDataView = {
  kind: "connected" | "connecting" | "reconnecting" | "stopped" | "unreachable";
  text: string;
  title: string;
};

function clockTime(at: number): string {
  return new Date(at).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

/** What the card says for a status, `now` in Date.now() milliseconds. */
export function liveDataView(status: FeedStatus, now: number): LiveDataView {
  if (status.link === "lost") {
    return {
      kind: "unreachable",
      text: "Agent unreachable",
      title: "This page has lost its connection to the Vexarin agent (stopped or not responding); it keeps trying every second",
    };
  }
  switch (status.feed) {
    case "connected":
      return { kind: "connected", text: "Live Data", title: "Connected to real-time data feeds" };
    case "reconnecting": {
      if (status.nextAttemptAt === null) {
        return { kind: "reconnecting", text: "Reconnecting", title: "The feed connection is down; Vexarin is reconnecting" };
      }
      const seconds = Math.max(0, Math.ceil((status.nextAttemptAt - now) / 1000));
      return {
        kind: "reconnecting",
        text: seconds > 0 ? `Reconnecting in ${seconds} s` : "Reconnecting…",
        title: `The feed connection is down; next attempt at ${clockTime(status.nextAttemptAt)}`,
      };
    }
    case "stopped":
      return {
        kind: "stopped",
        text: "Feed stopped",
        title: "The feed connection has stopped for good (the feed refused a second connection, or it failed too often): restart Vexarin to try again",
      };
    default:
      return { kind: "connecting", text: "Connecting…", title: "Connecting to the real-time data feed" };
  }
}

// The sidebar's "Live Data" card: the real state of the feed and of this
// page's own link to the agent.
export function LiveDataCard() {
  const status = useFeedStatus();
  const [now, setNow] = useState(() => Date.now());
  const counting = status.link !== "lost" && status.feed === "reconnecting" && status.nextAttemptAt !== null;
  useEffect(() => {
    setNow(Date.now());
    if (!counting) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [counting, status.nextAttemptAt]);

  const view = liveDataView(status, now);
  return (
    <div
      className={`${s.card} ${s.live} ${s[view.kind]} connection-card ${view.kind}`}
      title={view.title}
      aria-label={view.title}
      role="status"
      data-testid="live-data-card"
      data-state={view.kind}
    >
      <span className={`${s.dot} status-dot`} />
      <span>{view.text}</span>
    </div>
  );
}
