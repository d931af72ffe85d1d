/*
 * Text that is already valid is copied whole; otherwise one pass keeps each well-formed sequence
 * and writes U+FFFD for a byte that starts none.
 */
#include "database/utf8_repair.hpp"

#include <cstddef>
#include <cstdint>

#include "core/text.hpp"

namespace vexarin::database {
namespace {

// Length of the well-formed sequence starting at text[i], or 0 (the ranges
// of Unicode's table of well-formed byte sequences: no overlongs, no
// surrogates, nothing above U+10FFFF).
std::size_t sequence_length(std::string_view text, std::size_t i) {
    // Past the end this gives -1, which is in no range below, so a sequence cut short by the end
    // yields 0. As a first byte -1 would pass for ASCII, so i must lie inside the text.
    auto byte = [&](std::size_t k) -> int {
        return i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : -1;
    };
    auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
    const int b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
        int lo = b0 == 0xE0 ? 0xA0 : 0x80;
        int hi = b0 == 0xED ? 0x9F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        int lo = b0 == 0xF0 ? 0x90 : 0x80;
        int hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
    if (core::is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so E2 82 41 becomes two U+FFFD and the 41 survives as A.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace vexarin::database
