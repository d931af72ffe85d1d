// A peer's text (an AI service's error body, its answer) as the agent's log
// file shows it: every control that could hide or reorder what follows it on
// screen (C0 but the line feed, DEL, C1, the line and paragraph separators and
// the bidirectional marks, embeddings, overrides and isolates) is drawn as
// its escape ("\r", "\t", "\0", "\u{202e}"); line feeds and the peer's own
// backslashes stay. The agent's log guard follows the same rule, and both are
// tested against one table (tests/data/page/log_escape_cases.json).
const SHOWN_ESCAPED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;

function escapeOf(control: string): string {
  switch (control) {
    case "\r":
      return "\\r";
    case "\t":
      return "\\t";
    case "\0":
      return "\\0";
    default:
      return `\\u{${(control.codePointAt(0) ?? 0).toString(16)}}`;
  }
}

export function logEscaped(text: string): string {
  return text.replace(SHOWN_ESCAPED, escapeOf);
}
