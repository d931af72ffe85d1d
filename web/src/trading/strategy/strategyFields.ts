// The fields of the strategy forms, as data: which parameter each edits, its
// label, hint and limits, how a typed text becomes the stored value and how a
// stored value is shown. The form draws them; the save clamps them.
//
//   formSections(strategy, params)  -> the sections of that strategy's form
//   clampForSave(strategy, params)  -> params with every shown number that lies
//                                      outside its field's limits moved to the nearest limit
//   readNumber(field, text)         -> the value a typed text stores
//   shownNumber(field, params)      -> the number a field shows

import type { StrategyParameters } from "../../generated/native";
import { customParamsOf, genericFields } from "./genericFields";

export type Params = StrategyParameters;

// Where a number lives: the strategy's own entry threshold or one key of its custom parameters.
export type NumberField = {
  kind: "number";
  place: "entry" | "custom";
  key: string;
  label: string;
  hint: string;
  min: number;
  max?: number;
  step: number;
  integer: boolean;
  // Stored when the typed text is not a number. A field with `defaultWhenZero`
  // also stores it for an empty or zero text and shows it while the stored
  // value is 0 or missing.
  fallback: number;
  defaultWhenZero: boolean;
};

export type SwitchField = { kind: "switch"; key: string; label: string; hint: string };
export type ListField = { kind: "list"; key: string; label: string; hint: string };
export type Field = NumberField | SwitchField | ListField;

export type Section = { title?: string; description?: string; fields: Field[] };

// The MACD-score strategy answers to both of its names.
export function isMacdScoreStrategy(strategy: string): boolean {
  return strategy === "bollinger" || strategy === "macd_score";
}

function entryField(label: string, hint: string, fallback: number, defaultWhenZero: boolean): NumberField {
  return { kind: "number", place: "entry", key: "entry_threshold", label, hint, min: 0, max: 100, step: 1, integer: false, fallback, defaultWhenZero };
}

function customField(
  key: string,
  label: string,
  hint: string,
  limits: { min: number; max: number; step: number },
  fallback: number,
): NumberField {
  return { kind: "number", place: "custom", key, label, hint, ...limits, integer: false, fallback, defaultWhenZero: true };
}

export const GLOBAL_OVERRIDE_SWITCHES: SwitchField[] = [
  {
    kind: "switch",
    key: "ignore_stop_loss",
    label: "Ignore Global Stop Loss",
    hint: "When enabled, this strategy will ignore the global stop-loss settings",
  },
  {
    kind: "switch",
    key: "ignore_take_profit",
    label: "Ignore Global Take Profit",
    hint: "When enabled, this strategy will ignore the global take-profit settings",
  },
  {
    kind: "switch",
    key: "ignore_trailing_stop",
    label: "Ignore Global Trailing Stop",
    hint: "When enabled, this strategy will ignore the global trailing-stop settings",
  },
];

const globalSettingsSection: Section = {
  title: "⚙️ Global Settings",
  description: "Override global stop-loss, take-profit, and trailing-stop rules",
  fields: GLOBAL_OVERRIDE_SWITCHES,
};

function momentumSections(): Section[] {
  return [
    {
      title: "⚡ Momentum Entry",
      fields: [
        entryField("Entry Score Threshold (0-100)", "Minimum comprehensive score for entry (default: 45)", 45, true),
        customField(
          "momentum_threshold",
          "Momentum Threshold",
          "Minimum momentum score required (default: 50)",
          { min: 0, max: 100, step: 1 },
          50,
        ),
      ],
    },
    {
      title: "📤 Momentum Exit",
      fields: [
        customField(
          "exit_momentum_threshold",
          "Exit Momentum Threshold",
          "Exit when momentum drops below this value (0-10 scale, default: 5)",
          { min: 0, max: 10, step: 0.5 },
          5,
        ),
      ],
    },
  ];
}

function scalpingSections(): Section[] {
  return [
    {
      title: "⚡ Scalping Entry",
      fields: [
        entryField("Entry Score Threshold (0-100)", "Lower threshold for faster entry (default: 35)", 35, true),
        customField(
          "scalp_score_threshold",
          "Scalp Score Threshold",
          "Score threshold for scalping entry (default: 45)",
          { min: 0, max: 100, step: 1 },
          45,
        ),
      ],
    },
    {
      title: "📤 Scalping Exit",
      fields: [
        customField(
          "quick_profit_target",
          "Quick Profit Target %",
          "Exit when profit reaches this % (default: 8%)",
          { min: 1, max: 20, step: 1 },
          8,
        ),
        customField(
          "max_hold_minutes",
          "Max Hold Minutes",
          "Exit after this many minutes (default: 10)",
          { min: 1, max: 30, step: 1 },
          10,
        ),
        customField(
          "rapid_exit_loss_threshold",
          "Rapid Loss Threshold %",
          "Exit when loss exceeds this % (default: 5%)",
          { min: 1, max: 10, step: 1 },
          5,
        ),
      ],
    },
  ];
}

function scoreSections(params: Params): Section[] {
  const retrace = customParamsOf(params)?.exit_retrace_pct;
  const shownRetrace = typeof retrace === "number" ? retrace : 10;
  return [
    globalSettingsSection,
    {
      title: "💰 Buy Settings",
      description: "Entry conditions: Score crosses above threshold AND market cap above minimum",
      fields: [
        customField(
          "score_entry_threshold",
          "Score Entry Threshold (1-100)",
          "🎯 Buy when comprehensive_score crosses above this value (default: 60)",
          { min: 1, max: 100, step: 1 },
          60,
        ),
        customField(
          "mcap_min_usd",
          "Minimum Market Cap (USD)",
          "💎 Minimum market cap in USD required for entry (default: $10,000)",
          { min: 0, max: 10_000_000, step: 1000 },
          10000,
        ),
      ],
    },
    {
      title: "📤 Exit Settings",
      description: "Exit when score retraces from peak. Example: bought at 60, max 80, exit at 72 (80 - 10%)",
      fields: [
        customField(
          "exit_retrace_pct",
          "Exit Retrace % (from peak)",
          "📉 Exit when score drops this % from maximum reached. Re-buy when score drops another " +
            `${shownRetrace}% and crosses back up (default: 10%)`,
          { min: 1, max: 50, step: 1 },
          10,
        ),
      ],
    },
  ];
}

function otherSections(strategy: string, params: Params): Section[] {
  const sections: Section[] = [
    { fields: [entryField("Entry Threshold (Score 0-100)", "Minimum score (0-100) required for entry", 0, false)] },
  ];
  const custom = customParamsOf(params);
  if (!custom) return sections;
  if (isMacdScoreStrategy(strategy)) {
    sections.push(globalSettingsSection, {
      title: "💰 Buy Settings",
      description: "Entry conditions for Bollinger strategy",
      fields: [
        customField(
          "min_market_cap",
          "Minimum Market Cap (USD)",
          "💎 Minimum market cap in USD required for entry (default: $8,000)",
          { min: 0, max: 10_000_000, step: 1000 },
          8000,
        ),
      ],
    });
  } else {
    sections.push({ fields: genericFields(custom) });
  }
  return sections;
}

export function formSections(strategy: string, params: Params): Section[] {
  switch (strategy) {
    case "momentum":
      return momentumSections();
    case "scalping":
      return scalpingSections();
    case "score":
      return scoreSections(params);
    default:
      return otherSections(strategy, params);
  }
}

function storedValue(field: NumberField, params: Params): unknown {
  return field.place === "entry" ? params.entry_threshold : customParamsOf(params)?.[field.key];
}

// The number a field shows; NaN when the stored value reads as none (the input is then empty).
export function shownNumber(field: NumberField, params: Params): number {
  const stored = storedValue(field, params);
  if (field.defaultWhenZero && field.place === "custom") {
    return typeof stored === "number" && stored !== 0 ? stored : field.fallback;
  }
  if (typeof stored === "number") return stored;
  return typeof stored === "string" && stored.trim() !== "" ? Number(stored) : NaN;
}

// The value a typed text stores in the field.
export function readNumber(field: NumberField, text: string): number {
  const value = field.integer ? parseInt(text, 10) : parseFloat(text);
  if (Number.isNaN(value)) return field.fallback;
  if (field.defaultWhenZero && value === 0) return field.fallback;
  return value;
}

export function withNumber(field: NumberField, params: Params, value: number): Params {
  if (field.place === "entry") return { ...params, entry_threshold: value };
  return withCustom(params, field.key, value);
}

export function withCustom(params: Params, key: string, value: unknown): Params {
  return { ...params, custom_params: { ...(customParamsOf(params) ?? {}), [key]: value } };
}

function clamp(value: number, field: NumberField): number {
  if (value < field.min) return field.min;
  if (field.max !== undefined && value > field.max) return field.max;
  return value;
}

// The parameters as they are saved: each number field whose shown value lies
// outside the limits the input shows is set to the nearest limit. A value that
// is inside them is sent as stored (a stored 0 that the field shows as its
// default stays 0), and a value that shows no number is left alone.
export function clampForSave(strategy: string, params: Params): Params {
  let next = params;
  for (const section of formSections(strategy, params)) {
    for (const field of section.fields) {
      if (field.kind !== "number") continue;
      const shown = shownNumber(field, next);
      if (!Number.isFinite(shown)) continue;
      const clamped = clamp(shown, field);
      if (clamped !== shown) next = withNumber(field, next, clamped);
    }
  }
  return next;
}
