#include "feed/text_normalise.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vexarin::feed {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Reads the code point at `i` and moves past it; ill-formed bytes read as U+FFFD.
UChar32 next_code_point(std::string_view s, std::int32_t& i) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
    return c < 0 ? kReplacement : c;
}

void append_utf8(std::string& out, UChar32 c) {
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

// Texts longer than ICU's 32-bit indices are not names; cut them there.
std::string_view within_icu_range(std::string_view s) {
    constexpr std::size_t kMax = INT32_MAX;
    return s.size() > kMax ? s.substr(0, kMax) : s;
}

}  // namespace

std::string trim_white_space(std::string_view utf8) {
    const std::string_view s = within_icu_range(utf8);
    const auto size = static_cast<std::int32_t>(s.size());
    std::int32_t begin = size;  // offset of the first non-blank character
    std::int32_t end = 0;       // offset just past the last one
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t at = i;
        const UChar32 c = next_code_point(s, i);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
        if (begin == size) begin = at;
        end = i;
    }
    if (begin >= end) return {};
    return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_blank(std::string_view utf8) {
    const std::string_view s = within_icu_range(utf8);
    const auto size = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < size;) {
        const UChar32 c = next_code_point(s, i);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
            u_charType(c) == U_CONTROL_CHAR) {
            continue;
        }
        return false;
    }
    return true;
}

std::string lower_case_full(std::string_view utf8) {
    const std::string_view s = within_icu_range(utf8);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_letter_or_digit(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::string keep_letters_and_digits(std::string_view utf8) {
    const std::string_view s = within_icu_range(utf8);
    const auto size = static_cast<std::int32_t>(s.size());
    std::string out;
    out.reserve(s.size());
    for (std::int32_t i = 0; i < size;) {
        const UChar32 c = next_code_point(s, i);
        if (is_letter_or_digit(static_cast<char32_t>(c))) append_utf8(out, c);
    }
    return out;
}

}  // namespace vexarin::feed
