// Small text helpers shared by readers of files and outside input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexarin::core {

// ASCII white space (space, tab, LF, CR, FF, VT) removed from both ends.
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
// escaped, as diagnostics show outside values ("a\"b\n").
std::string debug_quoted(std::string_view s);

// The same escapes without the quotes and with '"' kept: outside text made safe
// for one log line.
std::string escape_control(std::string_view s);

// Scheme and host of a URL ("https://rpc.example.com"), for logs: URLs of
// RPC providers carry API keys in their path or query.
std::string redact_url(std::string_view url);

}  // namespace vexarin::core
