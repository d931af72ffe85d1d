// The form of a strategy that has no form of its own: one field per entry of
// its custom parameters, known keys first in a fixed order with their own
// labels and hints, then every other key alphabetically with a label and hint
// read from the key.

import type { Field, Params } from "./strategyFields";

// Keys the strategies keep for themselves or take from the global settings.
export const HIDDEN_KEYS: ReadonlySet<string> = new Set([
  "min_score_threshold",
  "exit_threshold",
  "macd_buy_signals",
  "macd_sell_signals",
  "max_age_minutes",
  "signal_memory_minutes",
  "trailing_stop_start_profit_pct",
  "trailing_retrace_distance_pct",
  "stop_loss_pct",
]);

type Known = { label?: string; hint?: string };

// Known keys in the order the form lists them.
const ORDERED: [string, Known][] = [
  ["ignore_stop_loss", { label: "Ignore Global Stop Loss", hint: "When enabled, this strategy will ignore the global stop-loss settings" }],
  ["ignore_take_profit", { label: "Ignore Global Take Profit", hint: "When enabled, this strategy will ignore the global take-profit settings" }],
  ["ignore_trailing_stop", { label: "Ignore Global Trailing Stop", hint: "When enabled, this strategy will ignore the global trailing-stop settings" }],
  ["require_macd_crossover", { label: "Require MACD Crossover", hint: "Require fresh MACD signal change (prevents repeated trades on same signal)" }],
  ["pure_macd_exit_only", { label: "Pure MACD Exit Only", hint: "When enabled, only MACD signals will trigger exits (ignores other exit conditions)" }],
  ["min_behavior_score", { label: "Minimum Behavior Score", hint: "Reject tokens with behavior score below this value (0-100 scale). Healthy tokens have 80+ behavior score" }],
  ["min_buy_sell_ratio", { label: "Minimum Buy/Sell Ratio", hint: "Minimum buy/sell ratio required for entry. Values >1 indicate buying pressure" }],
  ["max_buy_sell_ratio", { label: "Maximum Buy/Sell Ratio", hint: "Maximum buy/sell ratio allowed. Values >1.5 may indicate pump manipulation" }],
  ["max_explosion_score", { label: "Maximum Explosion Score", hint: "Reject tokens with explosion score above this value. High explosion scores indicate pumps/dumps" }],
  ["max_bot_activity_ratio", { label: "Maximum Bot Activity %", hint: "Maximum bot activity % allowed. High bot activity indicates manipulation" }],
  ["min_freshness_score", { label: "Minimum Freshness Score", hint: "Minimum freshness score required (0-100). Fresh tokens have higher success rates" }],
  ["require_healthy_risk", { label: "Require Healthy Risk Level", hint: "Only enter tokens with 'healthy' risk level (rejects 'risky'/'moderate')" }],
  ["min_liquidity_conservative", { label: "Minimum Liquidity (USD)", hint: "Minimum liquidity in USD required for conservative strategy entry" }],
  ["min_liquidity_usd", { label: "Minimum Liquidity (USD)", hint: "Minimum liquidity in USD required for entry" }],
  ["min_transaction_count", { label: "🎯 Min Transaction Count", hint: "🎯 DATA-DRIVEN: Winners have +11.8% more transactions (median: 19 vs 17). Recommended: >19" }],
  ["min_total_volume", { label: "🎯 Min Total Volume (SOL)", hint: "🎯 DATA-DRIVEN: Winners have +10.1% more volume (median: 13.84 vs 12.57 SOL). Recommended: >13.8" }],
  ["max_comprehensive_score", { label: "🚨 Max Comprehensive Score", hint: "🚨 Block over-valued tokens: Max score allowed for entry (data shows score >95 = 0% win rate)" }],
  ["max_momentum_score", { label: "🚨 Max Momentum Score", hint: "🚨 Peak momentum filter: Max momentum allowed (data shows momentum=10 = 22% win rate, 9.5 is safer)" }],
  ["min_momentum_score", { label: "Min Momentum Score", hint: "Minimum momentum score required for entry (3.0+ indicates healthy momentum)" }],
  ["min_volume_24h", { label: "🚨 Min Volume 24h (SOL)", hint: "🚨 Volume filter: Minimum 24h volume in SOL (data shows 300+ SOL correlates with winners)" }],
  ["max_market_cap", { label: "Max Market Cap (SOL)", hint: "Maximum market cap allowed (0 = no limit). Use to avoid over-valued tokens" }],
  ["min_buy_sell_ratio_1m", { label: "Min Buy/Sell Ratio (1m)", hint: "Minimum buy/sell ratio in 1-minute window (1.5+ indicates buying pressure)" }],
  ["max_buy_sell_ratio_1m", { label: "Max Buy/Sell Ratio (1m)", hint: "Maximum buy/sell ratio in 1-minute window (3.5 max to avoid pump manipulation)" }],
  ["min_obv_trend_strength_pct", { label: "Min OBV Trend Strength %", hint: "Minimum OBV trend strength % required (5%+ indicates strong accumulation)" }],
  ["max_obv_trend_strength_pct", { label: "Max OBV Trend Strength %", hint: "Maximum OBV trend strength % allowed (120% max to avoid overextension)" }],
  ["max_green_candles_for_buy", { label: "Max Green Candles Before Buy", hint: "Maximum consecutive green candles before entry (20 max to avoid buying too late)" }],
  ["score_reduction_pct", { label: "Score Reduction Threshold %", hint: "Exit when score drops by this % from peak (ex: peak 90, 20% → exits at 72)" }],
  ["score_absolute_floor", { label: "Score Absolute Floor", hint: "Emergency exit if score falls below this absolute value" }],
  ["sell_score_threshold", { label: "Exit Score Threshold", hint: "Score threshold to enable exit signals" }],
  ["exit_if_buy_sell_ratio_below", { label: "Exit if Buy/Sell Ratio <", hint: "Exit immediately if buy/sell ratio drops below this value (heavy selling)" }],
  ["exit_if_top_wallet_ratio_above", { label: "Exit if Top Wallet % >", hint: "Exit if top wallet concentration exceeds this % (whale dump risk)" }],
  ["exit_if_explosion_score_above", { label: "Exit if Explosion Score >", hint: "Exit if explosion score exceeds this value (dump detected)" }],
];

// Known keys that keep their alphabetical place among the other keys.
const UNORDERED: [string, Known][] = [
  ["entry_threshold", { label: "Entry Score Threshold (0-100)" }],
  ["exit_if_score_drop_pct_5min", { hint: "Exit if score drops by this % within 5 minutes (rapid deterioration)" }],
  ["exit_momentum_threshold", { hint: "Momentum Strategy: Exit when momentum score drops below this threshold (0-10 scale)" }],
  ["max_candles_since_cross", { hint: "Maximum number of candles since last MACD green cross (2 = very strict, buy immediately after cross)" }],
  ["min_market_cap", { hint: "Minimum market cap in USD required for entry (10000 = $10K minimum)" }],
  ["require_fresh_macd_cross", { hint: "Require fresh MACD green cross within max_candles_since_cross window" }],
];

const KNOWN = new Map<string, Known>([...ORDERED, ...UNORDERED]);
const ORDER = new Map(ORDERED.map(([key], index) => [key, index]));

const has = (key: string, parts: string[]) => parts.some((part) => key.includes(part));

export function labelFromKey(key: string): string {
  return key
    .split("_")
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(" ");
}

export function hintFromKey(key: string): string {
  if (key.includes("pct")) return "Percentage value";
  if (key.includes("threshold")) return "Score threshold";
  if (key.includes("minutes")) return "Time in minutes";
  if (key.includes("ratio")) return "Ratio multiplier";
  if (key.includes("ignore_")) return "Boolean toggle to ignore global setting";
  if (key.includes("require_")) return "Boolean toggle to require condition";
  return "Numeric value";
}

// The custom parameters when they are an object of keys, else none.
export function customParamsOf(params: Params): Record<string, unknown> | null {
  const custom = params.custom_params;
  return custom !== null && typeof custom === "object" && !Array.isArray(custom) ? (custom as Record<string, unknown>) : null;
}

function byFormOrder(a: string, b: string): number {
  const ia = ORDER.get(a);
  const ib = ORDER.get(b);
  if (ia !== undefined && ib !== undefined) return ia - ib;
  if (ia !== undefined) return -1;
  if (ib !== undefined) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function genericFields(custom: Record<string, unknown>): Field[] {
  const keys = Object.keys(custom)
    .filter((key) => !HIDDEN_KEYS.has(key))
    .sort(byFormOrder);
  return keys.map((key): Field => {
    const value = custom[key];
    const known = KNOWN.get(key);
    const label = known?.label ?? labelFromKey(key);
    const hint = known?.hint ?? hintFromKey(key);
    if (has(key, ["ignore_", "require_", "pure_", "_only"]) || typeof value === "boolean") {
      return { kind: "switch", key, label, hint };
    }
    if (Array.isArray(value)) return { kind: "list", key, label, hint };
    const integer = has(key, ["minutes", "count", "candles", "market_cap"]);
    const wholeSteps = integer || has(key, ["pct", "threshold", "ratio", "liquidity"]);
    return {
      kind: "number",
      place: "custom",
      key,
      label,
      hint,
      min: 0,
      step: wholeSteps ? 1 : 0.1,
      integer,
      fallback: 0,
      defaultWhenZero: false,
    };
  });
}

// A list field's text and back: items joined by ", "; a typed text split at commas, trimmed, empty pieces dropped.
export function listText(value: unknown): string {
  return Array.isArray(value) ? value.join(", ") : "";
}

export function readList(text: string): string[] {
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}
