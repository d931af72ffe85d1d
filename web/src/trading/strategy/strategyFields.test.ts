// @vitest-environment node
import { describe, expect, it } from "vitest";
import { genericFields, HIDDEN_KEYS, hintFromKey, labelFromKey, listText, readList } from "./genericFields";
import {
  clampForSave,
  formSections,
  readNumber,
  shownNumber,
  type Field,
  type NumberField,
  type Params,
} from "./strategyFields";

const params = (custom_params: unknown, entry_threshold: number | null = 50): Params => ({ entry_threshold, custom_params });

function fieldsOf(strategy: string, p: Params): Field[] {
  return formSections(strategy, p).flatMap((section) => section.fields);
}

function numberField(strategy: string, key: string, p: Params = params({})): NumberField {
  const field = fieldsOf(strategy, p).find((f) => f.key === key && f.kind === "number");
  if (!field || field.kind !== "number") throw new Error(`no number field ${key} in ${strategy}`);
  return field;
}

function entryField(strategy: string, p: Params = params({})): NumberField {
  const field = fieldsOf(strategy, p).find((f) => f.kind === "number" && f.place === "entry");
  if (!field || field.kind !== "number") throw new Error(`no entry field in ${strategy}`);
  return field;
}

describe("the generic form", () => {
  it("lists switches, numbers and lists in table order, then alphabetically (the stored order does not count)", () => {
    const fields = genericFields({ rsi_sell_threshold: 70, ignore_stop_loss: false, rsi_buy_threshold: 30, tags: ["alpha", "beta"] });
    expect(fields.map((f) => [f.kind, f.key, f.label, f.hint])).toEqual([
      ["switch", "ignore_stop_loss", "Ignore Global Stop Loss", "When enabled, this strategy will ignore the global stop-loss settings"],
      ["number", "rsi_buy_threshold", "Rsi Buy Threshold", "Score threshold"],
      ["number", "rsi_sell_threshold", "Rsi Sell Threshold", "Score threshold"],
      ["list", "tags", "Tags", "Numeric value"],
    ]);
    const rsi = fields[1] as NumberField;
    expect([rsi.step, rsi.min, rsi.max, rsi.integer]).toEqual([1, 0, undefined, false]);
  });

  it("never shows the keys the strategies keep to themselves", () => {
    const custom = Object.fromEntries([...HIDDEN_KEYS].map((key) => [key, 5]));
    expect([...HIDDEN_KEYS]).toHaveLength(9);
    expect(genericFields({ ...custom, visible_value: 1 }).map((f) => f.key)).toEqual(["visible_value"]);
  });

  it("orders the first 32 known keys by the table and sorts the last six among the other keys", () => {
    const keys = [
      "zeta_value",
      "require_fresh_macd_cross",
      "exit_if_explosion_score_above",
      "min_market_cap",
      "ignore_trailing_stop",
      "entry_threshold",
      "max_buy_sell_ratio",
      "alpha_value",
      "ignore_stop_loss",
    ];
    const fields = genericFields(Object.fromEntries(keys.map((key) => [key, 1])));
    expect(fields.map((f) => f.key)).toEqual([
      "ignore_stop_loss",
      "ignore_trailing_stop",
      "max_buy_sell_ratio",
      "exit_if_explosion_score_above",
      "alpha_value",
      "entry_threshold",
      "min_market_cap",
      "require_fresh_macd_cross",
      "zeta_value",
    ]);
  });

  it.each([
    // key, value, kind, step, integer
    ["ignore_anything", 1, "switch", undefined, undefined],
    ["require_volume", 0, "switch", undefined, undefined],
    ["pure_exit", "x", "switch", undefined, undefined],
    ["exit_only", 3, "switch", undefined, undefined],
    ["plain_flag", true, "switch", undefined, undefined],
    ["words", [], "list", undefined, undefined],
    ["loss_pct", 5, "number", 1, false],
    ["entry_ratio", 1.5, "number", 1, false],
    ["min_liquidity", 100, "number", 1, false],
    ["hold_minutes", 10, "number", 1, true],
    ["trade_count", 3, "number", 1, true],
    ["green_candles", 3, "number", 1, true],
    ["max_market_cap", 3, "number", 1, true],
    ["volatility", 0.3, "number", 0.1, false],
  ])("%s holding %j is a %s field (step %s, integer %s)", (key, value, kind, step, integer) => {
    const [field] = genericFields({ [key]: value });
    expect(field.kind).toBe(kind);
    if (field.kind === "number") expect([field.step, field.integer]).toEqual([step, integer]);
  });

  it.each([
    ["rsi_buy_threshold", "Rsi Buy Threshold", "Score threshold"],
    ["drop_pct_threshold", "Drop Pct Threshold", "Percentage value"],
    ["cooldown_minutes", "Cooldown Minutes", "Time in minutes"],
    ["volume_ratio", "Volume Ratio", "Ratio multiplier"],
    ["ignore_volume", "Ignore Volume", "Boolean toggle to ignore global setting"],
    ["require_volume", "Require Volume", "Boolean toggle to require condition"],
    ["volatility", "Volatility", "Numeric value"],
  ])("a key %s is labelled %s with the hint %s", (key, label, hint) => {
    expect(labelFromKey(key)).toBe(label);
    expect(hintFromKey(key)).toBe(hint);
  });

  it("takes label or hint from the key where the table gives only the other", () => {
    const fields = genericFields({ entry_threshold: 40, min_market_cap: 1000, exit_momentum_threshold: 3 });
    expect(fields.map((f) => [f.key, f.label, f.hint])).toEqual([
      ["entry_threshold", "Entry Score Threshold (0-100)", "Score threshold"],
      ["exit_momentum_threshold", "Exit Momentum Threshold", "Momentum Strategy: Exit when momentum score drops below this threshold (0-10 scale)"],
      ["min_market_cap", "Min Market Cap", "Minimum market cap in USD required for entry (10000 = $10K minimum)"],
    ]);
  });

  it("shows a list joined by a comma and a space and reads a typed list split, trimmed, empty pieces dropped", () => {
    expect(listText(["alpha", "beta"])).toBe("alpha, beta");
    expect(readList(" alpha, ,beta ,, gamma ")).toEqual(["alpha", "beta", "gamma"]);
    expect(readList("")).toEqual([]);
  });

  it("shows no custom field when the strategy has no custom parameters", () => {
    expect(fieldsOf("rsi", params(null)).map((f) => f.key)).toEqual(["entry_threshold"]);
  });
});

describe("the forms of their own", () => {
  it.each([
    ["momentum", ["entry_threshold", "momentum_threshold", "exit_momentum_threshold"]],
    ["scalping", ["entry_threshold", "scalp_score_threshold", "quick_profit_target", "max_hold_minutes", "rapid_exit_loss_threshold"]],
    ["score", ["ignore_stop_loss", "ignore_take_profit", "ignore_trailing_stop", "score_entry_threshold", "mcap_min_usd", "exit_retrace_pct"]],
    ["bollinger", ["entry_threshold", "ignore_stop_loss", "ignore_take_profit", "ignore_trailing_stop", "min_market_cap"]],
    ["macd_score", ["entry_threshold", "ignore_stop_loss", "ignore_take_profit", "ignore_trailing_stop", "min_market_cap"]],
  ])("%s shows its own fields whatever its custom parameters hold", (strategy, keys) => {
    expect(fieldsOf(strategy, params({ stray_key: 4, momentum_threshold: 60 })).map((f) => f.key)).toEqual(keys);
  });

  it.each([
    // strategy, key (entry for the entry threshold), typed, stored
    ["momentum", "entry", "", 45],
    ["momentum", "entry", "0", 45],
    ["momentum", "entry", "abc", 45],
    ["momentum", "entry", "52.5", 52.5],
    ["momentum", "momentum_threshold", "", 50],
    ["momentum", "exit_momentum_threshold", "0", 5],
    ["momentum", "exit_momentum_threshold", "2.5", 2.5],
    ["scalping", "entry", "", 35],
    ["scalping", "scalp_score_threshold", "", 45],
    ["scalping", "quick_profit_target", "0", 8],
    ["scalping", "max_hold_minutes", "", 10],
    ["scalping", "rapid_exit_loss_threshold", "x", 5],
    ["score", "score_entry_threshold", "", 60],
    ["score", "mcap_min_usd", "0", 10000],
    ["score", "exit_retrace_pct", "", 10],
    ["bollinger", "min_market_cap", "", 8000],
    ["rsi", "entry", "", 0],
    ["rsi", "entry", "0", 0],
    ["rsi", "entry", "37.5", 37.5],
  ])("%s: typing %j into %s stores %j", (strategy, key, typed, stored) => {
    const field = key === "entry" ? entryField(strategy) : numberField(strategy, key);
    expect(readNumber(field, typed)).toBe(stored);
  });

  it("the generic fields read integers where the key says so and decimals elsewhere, 0 when not a number", () => {
    const fields = genericFields({ hold_minutes: 1, volatility: 1 }) as NumberField[];
    const [minutes, volatility] = [fields.find((f) => f.key === "hold_minutes")!, fields.find((f) => f.key === "volatility")!];
    expect([readNumber(minutes, "12.7"), readNumber(minutes, ""), readNumber(volatility, "0.35"), readNumber(volatility, "x")]).toEqual([
      12, 0, 0.35, 0,
    ]);
  });

  it.each([
    // strategy, key, stored custom value, shown
    ["scalping", "max_hold_minutes", 0, 10],
    ["scalping", "max_hold_minutes", undefined, 10],
    ["scalping", "max_hold_minutes", 25, 25],
    ["momentum", "momentum_threshold", 0, 50],
    ["momentum", "exit_momentum_threshold", undefined, 5],
    ["score", "mcap_min_usd", 0, 10000],
    ["bollinger", "min_market_cap", 0, 8000],
  ])("%s shows %s stored as %j as %j", (strategy, key, stored, shown) => {
    const p = params(stored === undefined ? {} : { [key]: stored });
    expect(shownNumber(numberField(strategy, key, p), p)).toBe(shown);
  });

  it("writes the current retrace into the score form's exit hint, 10 when none is stored", () => {
    const hint = (p: Params) => numberField("score", "exit_retrace_pct", p).hint;
    expect(hint(params({}))).toBe(
      "📉 Exit when score drops this % from maximum reached. Re-buy when score drops another 10% and crosses back up (default: 10%)",
    );
    expect(hint(params({ exit_retrace_pct: 15 }))).toContain("drops another 15% and crosses back up");
  });
});

describe("clamping before a save", () => {
  it.each([
    // strategy, stored, expected after the clamp
    ["momentum", params({ momentum_threshold: 140, exit_momentum_threshold: 12 }, 130), params({ momentum_threshold: 100, exit_momentum_threshold: 10 }, 100)],
    ["momentum", params({ momentum_threshold: -4 }, -1), params({ momentum_threshold: 0 }, 0)],
    ["scalping", params({ max_hold_minutes: 45, quick_profit_target: 0.5, rapid_exit_loss_threshold: 3 }), params({ max_hold_minutes: 30, quick_profit_target: 1, rapid_exit_loss_threshold: 3 })],
    ["score", params({ score_entry_threshold: 0.5, mcap_min_usd: 20_000_000, exit_retrace_pct: 70 }), params({ score_entry_threshold: 1, mcap_min_usd: 10_000_000, exit_retrace_pct: 50 })],
    ["bollinger", params({ min_market_cap: -10, macd_parameters: { fast_period: 12 } }, 101), params({ min_market_cap: 0, macd_parameters: { fast_period: 12 } }, 100)],
    ["rsi", params({ rsi_buy_threshold: -5, volatility: 1e9, hold_minutes: -2 }, 150), params({ rsi_buy_threshold: 0, volatility: 1e9, hold_minutes: 0 }, 100)],
  ])("%s: %j is saved as %j", (strategy, stored, expected) => {
    expect(clampForSave(strategy, stored)).toEqual(expected);
  });

  it("leaves alone what is inside the limits, a 0 shown as its default, missing keys, switches, lists and values that are no number", () => {
    const cases: [string, Params][] = [
      ["scalping", params({ max_hold_minutes: 0 })],
      ["scalping", params({})],
      ["momentum", params({ exit_momentum_threshold: 0 })],
      ["rsi", params({ ignore_stop_loss: true, tags: ["a"], nested: { depth: -1 }, note: "x" }, null)],
      ["rsi", params("not an object")],
    ];
    for (const [strategy, stored] of cases) {
      const copy = structuredClone(stored);
      expect(clampForSave(strategy, stored)).toEqual(copy);
    }
  });
});
