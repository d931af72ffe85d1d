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
    command: "open_manual_trade",
    reason:
      "Manual trading is not built yet: the radar's Buy button gets the agent's answer " +
      "\"Command open_manual_trade not found\" and shows it through its own failure path.",
  },
  {
    command: "reset_strategy_to_defaults",
    reason:
      "The strategy settings offer a reset that the agent has no command for; the call fails and the " +
      "page shows that failure like any other.",
  },
] as const satisfies readonly KnownMissingCommand[];

export type KnownMissingCommandName = (typeof knownMissingCommands)[number]["command"];
