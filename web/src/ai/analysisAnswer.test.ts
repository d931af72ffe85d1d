// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readAnswer, stripFences, TRUNCATED_JSON } from "./analysisAnswer";

const DOC = '{"performance_summary":{"overall_rating":"Good"},"token_metrics":{"key_indicators":[]}}';

describe("reading the advisor's answer", () => {
  it.each([
    ["bare", DOC],
    ["json fence", "```json\n" + DOC + "\n```"],
    ["json fence with blanks", "```json   \n\n" + DOC + "  \n```"],
    ["bare fence", "```\n" + DOC + "\n```"],
  ])("a %s document parses like the bare one", (_name, answer) => {
    expect(readAnswer(answer)).toEqual({ kind: "structured", document: JSON.parse(DOC) });
  });

  it("only strips fences at the very start and end", () => {
    expect(stripFences("text ```json {}```")).toBe("text ```json {}```");
    expect(stripFences("```json{}```")).toBe("{}");
  });

  it("takes a JSON value as its JSON text", () => {
    expect(readAnswer({ token_metrics: { key_indicators: [] } })).toEqual({
      kind: "structured",
      document: { token_metrics: { key_indicators: [] } },
    });
  });

  it.each([
    ["one more {", '{"performance_summary":{"overall_rating":"Good"}', TRUNCATED_JSON],
    ["one more [", '{"token_metrics":{"key_indicators":[[]}}', TRUNCATED_JSON],
  ])("an answer with %s is incomplete", (_name, answer, reason) => {
    expect(readAnswer(answer)).toEqual({ kind: "fallback", fallback: "incomplete", reason });
  });

  it("a string cut inside a value is incomplete too", () => {
    const read = readAnswer('{"performance_summary":{"overall_rating":"Go');
    expect(read).toMatchObject({ kind: "fallback", fallback: "incomplete" });
  });

  it("a complete document without known sections is text format, naming its sections", () => {
    expect(readAnswer('{"summary":"All good","notes":[1]}')).toEqual({
      kind: "fallback",
      fallback: "text format",
      reason: "Invalid AI response structure. Available sections: summary, notes",
    });
  });

  it("plain text without braces is a parse error", () => {
    expect(readAnswer("The strategy looks fine overall.")).toMatchObject({ kind: "fallback", fallback: "parse error" });
    expect(readAnswer("null")).toMatchObject({ kind: "fallback", fallback: "text format" });
  });
});
