/*
 * Walks a JSON text with one cursor, `pos_`: white space is skipped, the next character decides
 * the kind of value, and a typed read consumes that value or throws. The caller drives containers,
 * alternating next_key() or next_element() with one read or skip per value. Objects and arrays
 * share the depth counter and the `first_` flag, which tells those two calls whether a comma is
 * due. Strings and numbers have one scanner each, used for reading, skipping and error wording
 * alike, so a skipped value meets the same grammar as a read one.
 */
#include "swap/strict_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::swap {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; the string reader sees to both. The
// following bytes carry six bits each: 0x20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Meant for a token scan_number() accepted. The spelling decides, not the value: 1e3 and 1.0 count
// as floating point though both are whole.
bool is_integer_token(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

// Floats always show a point (1000.0), so 1e3 is told apart from 1000.
std::string float_text(double value) {
    std::string text = core::format_float(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string StrictJsonReader::place(std::size_t offset) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = offset < text_.size() ? offset : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("line {} column {}", line, end - line_start + 1);
}

void StrictJsonReader::fail(std::string_view message) const {
    throw StrictJsonError(fmt::format("{} at {}", message, place(pos_)));
}

void StrictJsonReader::skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

char StrictJsonReader::next_char() {
    skip_space();
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    return text_[pos_];
}

StrictJsonReader::Kind StrictJsonReader::peek() {
    const char c = next_char();
    switch (c) {
        case '{': return Kind::object;
        case '[': return Kind::array;
        case '"': return Kind::string;
        case 't':
        case 'f': return Kind::boolean;
        case 'n': return Kind::null;
        default:
            if (c == '-' || is_digit(c)) return Kind::number;
            fail("expected value");
    }
}

// The count goes up before the test, so 128 open brackets pass and the 129th is refused. This also
// bounds the recursion of skip_value().
void StrictJsonReader::enter() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

void StrictJsonReader::begin_object() {
    if (peek() != Kind::object) fail_type("a map");
    enter();
    ++pos_;
    // One flag serves every level: next_key() or next_element() clears it before handing out a
    // value, so when an inner container ends, the outer one finds it false and asks for a comma.
    first_ = true;
}

void StrictJsonReader::begin_array() {
    if (peek() != Kind::array) fail_type("a sequence");
    enter();
    ++pos_;
    first_ = true;
}

// Answers the key decoded, with the colon consumed, so its value must be read or skipped before
// the next call. A repeated key is handed out again; keys are not compared.
bool StrictJsonReader::next_key(std::string& key) {
    skip_space();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    const bool first = first_;
    first_ = false;
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        leave();
        return false;
    }
    if (!first) {
        if (c != ',') fail("expected `,` or `}`");
        ++pos_;
        skip_space();
        if (pos_ >= text_.size()) fail("EOF while parsing an object");
        c = text_[pos_];
        if (c == '}') fail("trailing comma");
    }
    if (c != '"') fail("key must be a string");
    key.clear();
    parse_string_into(key);
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != ':') fail("expected `:`");
    ++pos_;
    return true;
}

bool StrictJsonReader::next_element() {
    skip_space();
    if (pos_ >= text_.size()) fail("EOF while parsing a list");
    const bool first = first_;
    first_ = false;
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        leave();
        return false;
    }
    if (!first) {
        if (c != ',') fail("expected `,` or `]`");
        ++pos_;
        skip_space();
        // At the end of the text this test is passed over and the answer is true; reading the
        // element then fails with the end-of-text message.
        if (pos_ < text_.size() && text_[pos_] == ']') fail("trailing comma");
    }
    return true;
}

// Appends to `out` and expects `pos_` on the opening quote. Plain stretches are copied in one
// piece up to a quote, a backslash or a control character; an escape is then decoded and the loop
// goes on.
void StrictJsonReader::parse_string_into(std::string& out) {
    ++pos_;  // the opening quote
    bool non_ascii = false;
    const std::size_t out_start = out.size();
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < text_.size()) {
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            if (b >= 0x80) non_ascii = true;
            ++pos_;
        }
        out.append(text_.substr(run, pos_ - run));
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            break;
        }
        if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto read_hex4 = [this]() -> std::uint32_t {
                    if (text_.size() - pos_ < 4) fail("EOF while parsing a string");
                    std::uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex_value(text_[pos_++]);
                        if (h < 0) fail("invalid escape");
                        v = (v << 4) | static_cast<std::uint32_t>(h);
                    }
                    return v;
                };
                std::uint32_t cp = read_hex4();
                // A low half is refused here because a valid one is consumed together with the
                // high half before it, below.
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        fail("lone leading surrogate in hex escape");
                    }
                    pos_ += 2;
                    const std::uint32_t low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                    // Each half brings ten bits. D83D followed by DE00 gives 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                fail("invalid escape");
        }
    }
    // Escapes yield well-formed UTF-8 by the checks above, so the test is needed when raw bytes
    // from 0x80 up were seen, and covers just what this call appended.
    if (non_ascii && !core::is_valid_utf8(std::string_view(out).substr(out_start))) {
        fail("invalid unicode code point");
    }
}

// Checks the grammar and converts nothing. The token is a view into the text, so it lives no
// longer than the caller's text. `-`, `1.` and `1e` are refused for lack of digits, `012` for its
// leading zero.
std::string_view StrictJsonReader::scan_number() {
    const std::size_t start = pos_;
    auto digits = [this] {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ - from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) fail("invalid number");
    } else if (digits() == 0) {
        fail("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (digits() == 0) fail("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (digits() == 0) fail("invalid number");
    }
    return text_.substr(start, pos_ - start);
}

// A text cut short, such as `nul`, gives a shorter piece and does not match. What follows the word
// is left to the next call, so `nullx` fails there.
void StrictJsonReader::expect_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail("expected value");
    pos_ += word.size();
}

std::string StrictJsonReader::read_string(std::string_view expected) {
    if (peek() != Kind::string) fail_type(expected);
    std::string out;
    parse_string_into(out);
    return out;
}

std::uint64_t StrictJsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
    if (peek() != Kind::number) fail_type(expected);
    const std::size_t start = pos_;
    const std::string_view token = scan_number();
    if (!is_integer_token(token)) {
        // Scanning moved the cursor past the token; it goes back so that fail_type() can read the
        // value again and name the place where it begins.
        pos_ = start;
        fail_type(expected);
    }
    std::uint64_t value = 0;
    const bool negative = token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The minus is cut off before the conversion and refused here, which makes `-0` an invalid
    // value too. With a `max` of 255, 256 converts and fails the last test, while 2^64 already
    // fails in from_chars.
    if (negative || ec != std::errc() || end != digits.data() + digits.size() || value > max) {
        pos_ = start;
        fail(fmt::format("invalid value: integer `{}`, expected {}", token, expected));
    }
    return value;
}

double StrictJsonReader::read_number(std::string_view expected) {
    if (peek() != Kind::number) fail_type(expected);
    const std::size_t start = pos_;
    const std::string_view token = scan_number();
    double value = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // `1e400` is valid grammar but fits no double, so it is refused here rather than passed on as
    // infinity.
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
        pos_ = start;
        fail("number out of range");
    }
    return value;
}

void StrictJsonReader::read_null() {
    if (peek() != Kind::null) fail_type("null");
    expect_literal("null");
}

void StrictJsonReader::skip_value() {
    switch (peek()) {
        case Kind::object: {
            begin_object();
            std::string key;
            while (next_key(key)) skip_value();
            return;
        }
        case Kind::array:
            begin_array();
            while (next_element()) skip_value();
            return;
        case Kind::string: {
            std::string scratch;
            parse_string_into(scratch);
            return;
        }
        case Kind::number:
            scan_number();
            return;
        case Kind::boolean:
            expect_literal(text_[pos_] == 't' ? "true" : "false");
            return;
        case Kind::null:
            expect_literal("null");
            return;
    }
}

// Reads the offending value to describe it, so a malformed scalar throws its own syntax error
// instead. Containers are named by their bracket without being read.
void StrictJsonReader::fail_type(std::string_view expected) {
    const std::size_t start = pos_;
    std::string what;
    switch (peek()) {
        case Kind::object: what = "map"; break;
        case Kind::array: what = "sequence"; break;
        case Kind::string: {
            std::string s;
            parse_string_into(s);
            what = "string " + core::debug_quoted(core::truncate_utf8(s, 64));
            break;
        }
        case Kind::number: {
            const std::string_view token = scan_number();
            if (is_integer_token(token)) {
                what = fmt::format("integer `{}`", token);
            } else {
                double value = 0.0;
                std::from_chars(token.data(), token.data() + token.size(), value);
                what = fmt::format("floating point `{}`", float_text(value));
            }
            break;
        }
        case Kind::boolean: {
            const bool yes = text_[pos_] == 't';
            expect_literal(yes ? "true" : "false");
            what = yes ? "boolean `true`" : "boolean `false`";
            break;
        }
        case Kind::null:
            expect_literal("null");
            what = "null";
            break;
    }
    // The place named is where the value begins: the cursor returns to the start and passes any
    // white space a direct caller has not skipped.
    pos_ = start;
    skip_space();
    fail(fmt::format("invalid type: {}, expected {}", what, expected));
}

// Without this call a complete value followed by more text, as in `{} x`, would go unnoticed.
void StrictJsonReader::finish() {
    skip_space();
    if (pos_ != text_.size()) fail("trailing characters");
}

}  // namespace vexarin::swap
