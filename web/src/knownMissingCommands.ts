// Commands the page calls although the agent's command table does not hold
// them, each with the reason. The page calls exactly these through
// invokeMissing (ipc.ts), whose name type is this list, and the command-table
// check (run by ctest) lets exactly these through; every other command the
// page sends must exist in the table and take every key the page sends.
// Remove an entry as soon as the agent gains the command: the check then
// reports it as stale.
export interface KnownMissingCommand {
  command: string;
  reason: string;
}

export const knownMissingCommands = [
  {
    command: "get_cached_ai_analysis",
    reason:
      "The AI advisor asks for a kept analysis when it opens; the agent keeps none, so the refusal " +
      "leaves the view on its welcome page.",
  },
  {
    command: "cache_ai_analysis",
    reason: "The AI advisor offers each new analysis for keeping; the agent keeps none and the view ignores the refusal.",
  },
  {
    command: "export_html_report",
    reason: "The AI advisor's export hands the report over for saving; the agent has no such command and the view logs the refusal.",
  },
  {
    command: "change_database_path",
    reason:
      "The Settings page offers to move the database to a chosen file; the agent keeps its database where " +
      "the set-up put it, so the call fails and the page shows that failure like any other.",
  },
] as const satisfies readonly KnownMissingCommand[];

export type KnownMissingCommandName = (typeof knownMissingCommands)[number]["command"];
