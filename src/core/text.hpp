// Small text helpers shared by readers of files and outside input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexarin::core {

// ASCII white space (space, tab, LF, CR, FF, VT) removed from both ends.
// Whether two texts are equal when ASCII letters are compared without case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// At most max_bytes of s, shortened further to the last whole UTF-8 character.
std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes);

// How log lines and progress events name a mint, a signature or a wallet:
// its first eight characters (whole UTF-8 characters; a continuation byte
// belongs to the character before it), or all of a shorter text.
std::string_view short_id(std::string_view text) noexcept;

// How log lines show a wallet's public key: its first and last eight
// characters around "..." ("7xKXtg2C...uJosgAsU"). A text of fewer than 17
// characters is shown whole: the two ends would overlap.
std::string key_preview(std::string_view key);

// Text in double quotes with quotes, backslashes and control characters
// escaped (as log_text does), as diagnostics show values ("a\"b\n").
std::string debug_quoted(std::string_view s);

// At most this many characters of one outside value reach a log line.
inline constexpr std::size_t kLogValueMaxChars = 256;

// The one escaper for outside text in log lines (feed messages, metadata
// documents, peers' answers, command arguments): backslashes and control
// characters escaped ("\\", "\n", "\r", "\t", "\0", other C0 and C1 controls,
// DEL, the line and paragraph separators and the bidirectional controls
// U+202A..U+202E and U+2066..U+2069 as "\u{1b}"), bytes that are not
// UTF-8 as "\x{ff}", and at most kLogValueMaxChars characters of the value;
// a longer one ends in "…(+N bytes)", N the bytes left out.
std::string log_text(std::string_view s);

// log_text in double quotes, '"' escaped too: the debug form of an outside
// value (name=Some("…")).
std::string log_quoted(std::string_view s);

// The last guard of the log file, applied to every message whole: control
// characters and bytes that are not UTF-8 escaped as by log_text, except the
// line feed (the logger indents continuation lines, so it cannot start a
// record) and without touching backslashes (already escaped values stay as
// they are). Returns the message unchanged when nothing needs escaping.
std::string escape_log_message(std::string_view message);
bool log_message_is_clean(std::string_view message);

// The terminal's guard for one line: as escape_log_message, and the line
// feed escaped too ("\n"), since a terminal line has no indented
// continuation that would set an outside line break apart from the agent's
// own lines.
std::string escape_console_line(std::string_view line);

// The lines of a text the agent composed, without their line feeds; a final
// line feed ends the last line instead of starting an empty one.
std::vector<std::string> lines_of(std::string_view text);

// Scheme and host of a URL ("https://rpc.example.com"), for logs: URLs of
// RPC providers carry API keys in their path or query.
std::string redact_url(std::string_view url);

}  // namespace vexarin::core
