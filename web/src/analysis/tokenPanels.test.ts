// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BAD_COLOUR, coloredFigure, GOOD_COLOUR, MEDIUM_COLOUR, MISSING_COLOUR, type ColoredProps } from "./Colored";
import { divergenceWidth, isCalculating, macdFromUpdate, minimumTransactions, signalClass, velocityText } from "./macdValues";
import { createThrottle, type ThrottleClock } from "./throttle";
import { riskRows, withEventNames } from "./tokenCardValues";
import { changeClass, metricsFromUpdate, metricTexts, scoreClass, tokenIdentity } from "./tokenValues";
import { toMilliseconds, transactionTexts, withTransaction, LIST_LIMIT } from "./transactions";

describe("token metrics header figures", () => {
  it.each([
    ["market cap in millions", { marketCap: 2_500_000 }, "marketCap", "$2.5M"],
    ["market cap in thousands", { marketCap: 1_000 }, "marketCap", "$1K"],
    ["liquidity below a thousand", { liquidity: 950 }, "liquidity", "$950"],
    ["volume without a dollar sign", { volume: 1_800 }, "volume", "1.80K"],
    ["a price in SOL with its zeros counted", { price: 0.0000000541 }, "price", "0.0₇541 SOL"],
    ["a price of a whole SOL and more", { price: 1.25 }, "price", "1.25 SOL"],
    ["score with one decimal", { score: 47.26 }, "score", "47.3"],
    ["a zero price is a placeholder", { price: 0 }, "price", "--"],
    ["a missing score is a placeholder", {}, "score", "--"],
    ["the change text as sent", { changeText: "+12.5%" }, "change", "+12.5%"],
    ["no change text is empty", {}, "change", ""],
  ] as const)("%s", (_name, values, key, expected) => {
    expect(metricTexts(values)[key]).toBe(expected);
  });

  it("an update's volume is converted to dollars when it carries the SOL price", () => {
    const update = metricsFromUpdate({ mint: "m", total_volume: 12, sol_usd_price: 150, current_market_cap: 2_500_000 });
    expect(metricTexts(update)).toMatchObject({ volume: "1.80K", marketCap: "$2.5M" });
    expect(metricTexts(metricsFromUpdate({ mint: "m", total_volume: 12 })).volume).toBe("12.00");
  });

  it.each([
    [80, "excellent"],
    [75, "excellent"],
    [55, "good"],
    [35, "moderate"],
    [34.9, "poor"],
    [0, undefined],
    [undefined, undefined],
  ])("score %s is classed %s", (score, expected) => {
    expect(scoreClass(score)).toBe(expected);
  });

  it.each([
    [3, "positive"],
    [-0.5, "negative"],
    [0, undefined],
    [undefined, undefined],
  ])("change %s is classed %s", (change, expected) => {
    expect(changeClass(change)).toBe(expected);
  });
});

describe("token identity from outside records", () => {
  it("keeps only texts, web links and https or data logos", () => {
    const identity = tokenIdentity({
      name: { html: "<b>x</b>" },
      symbol: "<img src=x onerror=alert(1)>",
      image: "http://example.com/logo.png",
      website: "javascript:alert(1)",
      twitter: "https://x.com/token",
      telegram: "file:///etc/passwd",
    });
    expect(identity).toEqual({
      name: "Token",
      symbol: "<img src=x onerror=alert(1)>",
      image: undefined,
      links: [{ kind: "twitter", url: "https://x.com/token" }],
    });
    expect(tokenIdentity({ image: "data:image/png;base64,AAAA" }).image).toBe("data:image/png;base64,AAAA");
    expect(tokenIdentity({ image: "data:text/html,<script>" }).image).toBeUndefined();
  });
});

describe("Colored", () => {
  const cases: [string, ColoredProps, string, string][] = [
    ["at good", { value: 20, good: 20, medium: 5 }, "20.0%", GOOD_COLOUR],
    ["at medium", { value: 5, good: 20, medium: 5 }, "5.0%", MEDIUM_COLOUR],
    ["below medium", { value: 4.99, good: 20, medium: 5 }, "5.0%", BAD_COLOUR],
    ["inverted at medium is amber", { value: 30, good: 10, medium: 30, invert: true }, "30.0%", MEDIUM_COLOUR],
    ["inverted past medium is red", { value: 31, good: 10, medium: 30, invert: true }, "31.0%", BAD_COLOUR],
    ["inverted at good is green", { value: 10, good: 10, medium: 30, invert: true }, "10.0%", GOOD_COLOUR],
    ["suffix and digits", { value: 1.234, good: 2, medium: 1, suffix: "x", digits: 2 }, "1.23x", MEDIUM_COLOUR],
    ["no suffix, no decimals", { value: 50, good: 50, medium: 20, suffix: "", digits: 0 }, "50", GOOD_COLOUR],
    ["a numeric text unchanged", { value: "12.345", good: 20, medium: 5 }, "12.345%", MEDIUM_COLOUR],
    ["a fixed colour wins", { value: 0, good: 20, medium: 5, color: "#123456" }, "0.0%", "#123456"],
    ["missing", { value: undefined, good: 20, medium: 5 }, "N/A", MISSING_COLOUR],
    ["null", { value: null, good: 20, medium: 5 }, "N/A", MISSING_COLOUR],
    ["not a number", { value: Number.NaN, good: 20, medium: 5 }, "N/A", MISSING_COLOUR],
    ["a text that is no number", { value: "abc", good: 20, medium: 5 }, "N/A", MISSING_COLOUR],
  ];
  it.each(cases)("%s", (_name, props, text, color) => {
    expect(coloredFigure(props)).toEqual({ text, color });
  });
});

describe("token card rows", () => {
  it("reads the plain record's holder fields under the events' names", () => {
    const record = withEventNames({ mint: "m", holder_count: 321, top_10_holders_ratio: 70, dev_percentage: 1 });
    expect(record).toEqual({ mint: "m", holders: 321, top10: 70, dev_pct: 1 });
    const rows = Object.fromEntries(riskRows(record).map((row) => [row.label, row.value]));
    expect(rows["Holder Count"]).toEqual({ kind: "text", text: "321" });
    expect(rows["Top 10% Ratio"]).toMatchObject({ kind: "colored", props: { value: 70, invert: true } });
  });

  it.each([
    ["healthy", "1/10", "#10b981"],
    ["moderate", "5/10", "#f59e0b"],
    ["risky", "10/10", "#ef4444"],
    ["constructor", "N/A", "#9ca3af"],
    [undefined, "N/A", "#9ca3af"],
  ])("risk %s reads %s", (level, text, color) => {
    const risk = riskRows({ risk_level: level }).find((row) => row.label === "Risk");
    expect(risk?.value).toEqual({ kind: "risk", text, color });
  });
});

describe("MACD card values", () => {
  it.each([
    [{ slow_period: 26, signal_period: 9 }, 35],
    [{ slow_period: 40, signal_period: 7 }, 47],
    [{ slow_period: 0, signal_period: 0 }, 35],
    [{}, 35],
    [null, 35],
  ])("config %j needs %i trades", (config, expected) => {
    expect(minimumTransactions(config)).toBe(expected);
  });

  it("takes exactly the MACD fields an update carries, none when it carries none", () => {
    expect(macdFromUpdate({ mint: "m", transaction_count: 40 })).toBeNull();
    expect(macdFromUpdate({ mint: "m", macd_score: 72 })).toEqual({ score: 72 });
    expect(isCalculating({ dif: 0, dea: 0, histogram: 0, score: 80 })).toBe(true);
    expect(isCalculating({ dif: 0, dea: 0, histogram: 1e-9 })).toBe(false);
  });

  it.each([
    ["Strong Buy", "strong-buy"],
    ["Buy", "buy"],
    ["Strong Sell", "strong-sell"],
    ["Sell", "sell"],
    ["bullish", "neutral"],
    [undefined, "neutral"],
  ])("signal %s is classed %s", (signal, expected) => {
    expect(signalClass(signal)).toBe(expected);
  });

  it.each([
    [2.5e-8, 25],
    [-2.5e-8, 25],
    [3e-7, 100],
    [undefined, 0],
  ])("a histogram of %s fills %s %% of the bar", (histogram, width) => {
    expect(divergenceWidth(histogram)).toBeCloseTo(width, 9);
  });

  it.each([
    [1500, "1.5k tx/min"],
    [999.6, "1000 tx/min"],
    [42.4, "42 tx/min"],
    [undefined, "0 tx/min"],
  ])("velocity %s reads %s", (velocity, text) => {
    expect(velocityText(velocity)).toBe(text);
  });
});

describe("transaction list", () => {
  const tx = (signature: string) => ({ signature, tx_type: "buy" });

  it("puts a live trade in front and moves a listed signature instead of doubling it", () => {
    const list = [tx("a"), tx("b"), tx("c")];
    expect(withTransaction(list, tx("d")).map((t) => t.signature)).toEqual(["d", "a", "b", "c"]);
    expect(withTransaction(list, tx("b")).map((t) => t.signature)).toEqual(["b", "a", "c"]);
  });

  it("keeps at most the newest thirty", () => {
    const full = Array.from({ length: LIST_LIMIT }, (_, i) => tx(`s${i}`));
    const next = withTransaction(full, tx("new"));
    expect(next).toHaveLength(LIST_LIMIT);
    expect(next[0].signature).toBe("new");
    expect(next.at(-1)?.signature).toBe(`s${LIST_LIMIT - 2}`);
  });

  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_000, 1_700_000_000_000],
    [0, 0],
  ])("time %i is %i ms", (value, ms) => {
    expect(toMilliseconds(value)).toBe(ms);
  });

  it.each([
    ["amounts as sent", { tx_type: "sell", price: 0.000001, token_amount_formatted: "1.2M", sol_amount_formatted: "0.5" }, { kind: "sell", type: "SELL", price: "0.0₅1 SOL", tokens: "1.2M tokens", sol: "0.5 SOL" }],
    ["a stored row's SOL price written with a dollar", { price_formatted: "$0.000000054" }, { price: "0.0₇54 SOL" }],
    ["a live row's price text without one", { price_formatted: "0.00000007007" }, { price: "0.0₇7007 SOL" }],
    ["the number before the text", { price: 0.0000000541, price_formatted: "$0.000000054" }, { price: "0.0₇541 SOL" }],
    ["a price text that is no number", { price_formatted: "about 5" }, { price: "N/A" }],
    ["unknown amounts", { tx_type: "buy", token_amount_formatted: "Unknown", sol_amount_formatted: "N/A" }, { tokens: "Amount N/A", sol: "SOL N/A" }],
    ["missing texts", {}, { kind: "unknown", type: "?", price: "N/A", tokens: "0.00 tokens", sol: "0.0000 SOL", time: "N/A" }],
    ["an odd type is no class", { tx_type: "buy sell" }, { kind: "unknown", type: "BUY SELL" }],
    ["no time but the agent's text", { time_formatted: "12:00:01" }, { time: "12:00:01" }],
    ["a zero time is no time", { timestamp_ms: 0, timestamp: 0, time_formatted: "12:00:02" }, { time: "12:00:02" }],
  ] as const)("%s", (_name, transaction, expected) => {
    expect(transactionTexts(transaction)).toMatchObject(expected);
  });

  it("shows seconds and milliseconds the same local time, milliseconds first", () => {
    expect(transactionTexts({ timestamp: 1_700_000_000 }).time).toBe(transactionTexts({ timestamp_ms: 1_700_000_000_000 }).time);
    expect(transactionTexts({ timestamp_ms: 1_700_000_000_000, timestamp: 1_600_000_123 }).time).toBe(
      transactionTexts({ timestamp: 1_700_000_000 }).time,
    );
    expect(transactionTexts({ timestamp_ms: 0, timestamp: 1_700_000_000 }).time).toBe(transactionTexts({ timestamp: 1_700_000_000 }).time);
    expect(transactionTexts({ timestamp_ms: 1_700_000_000_000 }).time).toMatch(/\d{2}.\d{2}.\d{2}/);
  });
});

describe("update throttle", () => {
  function manualClock() {
    let now = 1_000;
    const timers: { at: number; run: () => void; id: number }[] = [];
    let next = 1;
    const clock: ThrottleClock = {
      now: () => now,
      setTimer: (run, ms) => {
        timers.push({ at: now + ms, run, id: next });
        return next++;
      },
      clearTimer: (id) => {
        const index = timers.findIndex((t) => t.id === id);
        if (index >= 0) timers.splice(index, 1);
      },
    };
    const advance = (ms: number) => {
      now += ms;
      for (const timer of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(timer), 1);
        timer.run();
      }
    };
    return { clock, advance, pending: () => timers.length };
  }

  it("runs a first call at once and the last call of a busy window at its end", () => {
    const { clock, advance } = manualClock();
    const runs: string[] = [];
    const throttled = createThrottle((value: string) => runs.push(value), 100, clock);
    throttled.call("a");
    advance(30);
    throttled.call("b");
    advance(30);
    throttled.call("c");
    expect(runs).toEqual(["a"]);
    advance(39);
    expect(runs).toEqual(["a"]);
    advance(1);
    expect(runs).toEqual(["a", "c"]);
    // The trailing run opened a new window.
    advance(50);
    throttled.call("d");
    expect(runs).toEqual(["a", "c"]);
    advance(50);
    expect(runs).toEqual(["a", "c", "d"]);
    // Quiet for a whole window: the next call runs at once.
    advance(100);
    throttled.call("e");
    expect(runs).toEqual(["a", "c", "d", "e"]);
  });

  it("drops the pending call when cancelled", () => {
    const { clock, advance, pending } = manualClock();
    const runs: number[] = [];
    const throttled = createThrottle((value: number) => runs.push(value), 100, clock);
    throttled.call(1);
    throttled.call(2);
    throttled.cancel();
    expect(pending()).toBe(0);
    advance(200);
    expect(runs).toEqual([1]);
  });
});
