import { describe, expect, it } from "vitest";
import shared from "../../../tests/data/page/log_escape_cases.json";
import { logEscaped } from "./logEscaped";

// The agent's log guard reads the same table (tests/core/text_test.cpp).
describe("a peer's text drawn as the log shows it", () => {
  it.each(shared.cases.map((c) => [c.name, c.text, c.shown]))("%s", (_name, text, shown) => {
    expect(logEscaped(text)).toBe(shown);
  });
});
