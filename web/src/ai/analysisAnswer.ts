// Reading the advisor's answer: the service is asked for one JSON document of
// named sections, but it may wrap it in code fences, stop half-way or answer
// in prose. The view shows a complete document as sections and anything else
// as text, with the reason.

export type FallbackKind = "incomplete" | "text format" | "parse error";

export type AnalysisDocument = Record<string, unknown>;

export type ReadAnswer =
  | { kind: "structured"; document: AnalysisDocument }
  | { kind: "fallback"; fallback: FallbackKind; reason: string };

export const TRUNCATED_JSON = "Truncated JSON response - please try again or use a shorter timeframe";
const STRUCTURE_PREFIX = "Invalid AI response structure. Available sections: ";
const KNOWN_SECTIONS = ["strategy_analysis", "performance_summary", "token_metrics"];

// The answer as text: a JSON value is written back as JSON text.
export function answerText(analysis: unknown): string {
  return typeof analysis === "string" ? analysis : JSON.stringify(analysis);
}

// The answer as the fallback panel shows it: text as it came, a JSON value
// with two-space indentation.
export function displayText(analysis: unknown): string {
  return typeof analysis === "string" ? analysis : JSON.stringify(analysis, null, 2);
}

export function stripFences(text: string): string {
  if (text.startsWith("```json")) return text.replace(/^```json\s*/, "").replace(/\s*```$/, "");
  if (text.startsWith("```")) return text.replace(/^```\s*/, "").replace(/\s*```$/, "");
  return text;
}

function count(text: string, char: string): number {
  let n = 0;
  for (const c of text) if (c === char) n += 1;
  return n;
}

function fallbackKind(reason: string): FallbackKind {
  if (reason.includes("Truncated JSON") || reason.includes("Unterminated string") || reason.includes("Unexpected end of JSON")) {
    return "incomplete";
  }
  if (reason.includes("Invalid AI response structure")) return "text format";
  return "parse error";
}

function parseDocument(text: string): AnalysisDocument {
  if (count(text, "{") !== count(text, "}") || count(text, "[") !== count(text, "]")) throw new Error(TRUNCATED_JSON);
  const parsed: unknown = JSON.parse(text);
  const isObject = typeof parsed === "object" && parsed !== null && !Array.isArray(parsed);
  if (isObject && KNOWN_SECTIONS.some((key) => key in parsed)) return parsed as AnalysisDocument;
  const keys = typeof parsed === "object" && parsed !== null ? Object.keys(parsed) : [];
  throw new Error(STRUCTURE_PREFIX + keys.join(", "));
}

export function readAnswer(analysis: unknown): ReadAnswer {
  try {
    return { kind: "structured", document: parseDocument(stripFences(answerText(analysis))) };
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    return { kind: "fallback", fallback: fallbackKind(reason), reason };
  }
}
