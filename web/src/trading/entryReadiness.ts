import type { EntryReadiness } from "../generated/native";

// The words of the Trading view's notice when the active strategy cannot buy:
// what keeps it from entering, as the agent says, and the one step in the
// page that changes it.

/** A strategy's name as the strategy select shows it: its first letter in upper case. */
export function strategyLabel(name: string): string {
  return name ? name.charAt(0).toUpperCase() + name.slice(1) : name;
}

export type ReadinessNotice = { title: string; steps: string };

/** The notice for an answer of the agent; null when the active strategy can enter. */
export function readinessNotice(readiness: EntryReadiness | null | undefined): ReadinessNotice | null {
  if (!readiness || readiness.can_enter) return null;
  const strategy = strategyLabel(readiness.strategy);
  const suggested = readiness.suggested_strategy ? strategyLabel(readiness.suggested_strategy) : null;
  const pick = suggested
    ? `pick the ${suggested} strategy in its Strategy Settings tab (Active Strategy)`
    : "pick another strategy in its Strategy Settings tab (Active Strategy)";
  if (readiness.missing === "candles") {
    return {
      title: `${strategy} needs candles: no trade is opened in Live data mode.`,
      steps:
        "Open Trading Configuration (the ⚙ button beside Auto Trading) and switch Data Processing Mode to " +
        `"Timeframe Mode (OHLCV)" in its Global Settings tab, or ${pick}.`,
    };
  }
  return {
    title: `The active strategy "${readiness.strategy}" cannot open trades: it is not configured or its parameters are refused.`,
    steps: `Open Trading Configuration (the ⚙ button beside Auto Trading) and ${pick}.`,
  };
}
