// The unified statistics for every reader of the Analytics view: the balance
// panel, the dashboard and the portfolio chart all want them when the view
// opens and again on each "analytics-update". Readers that ask in one
// uninterrupted stretch of the page's work (one render's effects, one
// event's listeners) share one request: none of them can have been told of
// a change after it was sent. A reader that asks later gets a request of its
// own, since the agent's figures may have moved since.
import { invoke } from "../ipc";

export type UnifiedStats = Record<string, unknown> | null | undefined;

let shared: Promise<UnifiedStats> | null = null;

export function loadUnifiedStats(): Promise<UnifiedStats> {
  if (shared) return shared;
  const request = invoke<UnifiedStats>("get_unified_stats");
  shared = request;
  queueMicrotask(() => {
    if (shared === request) shared = null;
  });
  return request;
}
