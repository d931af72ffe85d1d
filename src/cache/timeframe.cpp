/*
 * Reads a timeframe text by splitting off its unit letters, parsing the rest as a count and
 * multiplying the two.
 */
#include "cache/timeframe.hpp"

#include <string>

#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::cache {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Zero marks a character that is no unit; the caller then reads the whole text as seconds.
std::uint64_t unit_seconds(char unit) {
    switch (unit) {
        case 's': return 1;
        case 'm': return 60;
        case 'h': return 3'600;
        case 'd': return 86'400;
        default: return 0;
    }
}

}  // namespace

std::uint64_t parse_timeframe_to_seconds(std::string_view text) {
    std::string lowered(core::trim(text));
    for (char& c : lowered) c = ascii_lower(c);
    if (lowered.empty()) return DEFAULT_TIMEFRAME_SECONDS;

    std::string_view number = lowered;
    std::uint64_t multiplier = unit_seconds(number.back());
    if (multiplier != 0) {
        // Only repeats of this one letter are stripped: "5mm" gives 5 times 60, or 300, while
        // "5hm" leaves "5h", which does not parse and yields the default.
        const char unit = number.back();
        while (!number.empty() && number.back() == unit) number.remove_suffix(1);
    } else {
        multiplier = 1;
    }

    // parse_u64 takes exactly one optional "+" and digits within range.
    const auto count = core::parse_u64(number);
    if (!count) return DEFAULT_TIMEFRAME_SECONDS;
    std::uint64_t seconds = 0;
    if (__builtin_mul_overflow(*count, multiplier, &seconds)) return DEFAULT_TIMEFRAME_SECONDS;
    // A zero count is a readable value: "0m" returns 0, not the default.
    return seconds;
}

}  // namespace vexarin::cache
