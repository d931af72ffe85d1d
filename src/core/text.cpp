#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vexarin::core {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

std::string_view short_id(std::string_view text) noexcept {
    constexpr int kCharacters = 8;
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (seen == kCharacters) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string key_preview(std::string_view key) {
    constexpr std::size_t kEnd = 8;
    std::size_t characters = 0;
    for (const char c : key) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    if (characters < 2 * kEnd + 1) return std::string(key);
    // The start of the eighth character from the end.
    std::size_t tail = key.size();
    for (std::size_t seen = 0; seen < kEnd;) {
        --tail;
        if ((static_cast<unsigned char>(key[tail]) & 0xC0) != 0x80) ++seen;
    }
    std::string out(short_id(key));
    out += "...";
    out += key.substr(tail);
    return out;
}

namespace {

struct EscapeRules {
    bool quote = false;       // '"' escaped (the quoted form)
    bool backslash = true;    // '\\' escaped
    bool keep_newline = false;
};

// The control character (C0, DEL, C1, U+2028, U+2029, and every
// bidirectional control: the marks U+061C, U+200E, U+200F, the embeddings
// and overrides U+202A..U+202E and the isolates U+2066..U+2069, which reorder
// what a terminal or viewer shows of the rest of the line) that the valid
// UTF-8 sequence of `len` bytes at s[i] encodes, or nothing.
std::optional<std::uint32_t> control_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) {
        if (b0 < 0x20 || b0 == 0x7f) return b0;
        return std::nullopt;
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (len == 2 && b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) return b1;  // U+0080..U+009F
    if (len == 2 && b0 == 0xD8 && b1 == 0x9C) return 0x061Cu;            // Arabic letter mark
    if (len == 3 && b0 == 0xE2 && (b1 == 0x80 || b1 == 0x81)) {
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        const std::uint32_t c = 0x2000u + ((b1 - 0x80u) << 6) + (b2 - 0x80u);
        if (c == 0x2028 || c == 0x2029) return c;  // line and paragraph separators
        if (c == 0x200E || c == 0x200F) return c;  // left-to-right and right-to-left marks
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return c;  // embeddings, isolates
    }
    return std::nullopt;
}

void append_control(std::string& out, std::uint32_t c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case 0: out += "\\0"; return;
        default: out += fmt::format("\\u{{{:x}}}", c);
    }
}

// Appends s with the rules; stops after max_chars characters (each invalid
// byte counts as one) and returns the offset where it stopped.
std::size_t append_escaped(std::string& out, std::string_view s, EscapeRules rules,
                           std::size_t max_chars = std::string_view::npos) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < s.size() && chars < max_chars) {
        ++chars;
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (const auto control = control_at(s, i, len)) {
            if (*control == '\n' && rules.keep_newline) {
                out.push_back('\n');
            } else {
                append_control(out, *control);
            }
        } else if (s[i] == '\\' && rules.backslash) {
            out += "\\\\";
        } else if (s[i] == '"' && rules.quote) {
            out += "\\\"";
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return i;
}

std::string capped(std::string_view s, EscapeRules rules) {
    std::string out;
    out.reserve(std::min(s.size(), kLogValueMaxChars) + 2);
    if (rules.quote) out.push_back('"');
    const std::size_t stopped = append_escaped(out, s, rules, kLogValueMaxChars);
    if (rules.quote) out.push_back('"');
    if (stopped < s.size()) out += fmt::format("…(+{} bytes)", s.size() - stopped);
    return out;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    append_escaped(out, s, EscapeRules{.quote = true});
    return out + "\"";
}

std::string log_text(std::string_view s) { return capped(s, EscapeRules{}); }

std::string log_quoted(std::string_view s) { return capped(s, EscapeRules{.quote = true}); }

bool log_message_is_clean(std::string_view message) {
    for (std::size_t i = 0; i < message.size();) {
        const std::size_t len = utf8_sequence_length(message, i);
        if (len == 0) return false;
        if (const auto control = control_at(message, i, len); control && *control != '\n') return false;
        i += len;
    }
    return true;
}

std::string escape_log_message(std::string_view message) {
    if (log_message_is_clean(message)) return std::string(message);
    std::string out;
    out.reserve(message.size() + 16);
    append_escaped(out, message, EscapeRules{.backslash = false, .keep_newline = true});
    return out;
}

std::string escape_console_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    append_escaped(out, line, EscapeRules{.backslash = false});
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

std::string redact_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return "<url>";
    const std::string_view rest = url.substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials before '@' are secrets too.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
}

}  // namespace vexarin::core
