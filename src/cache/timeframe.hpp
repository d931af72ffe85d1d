// The chart command's timeframe text ("5m", " 1H ", "2d", "15s", "900") read
// as a number of seconds.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexarin::cache {

// What an unreadable timeframe stands for: one-minute candles.
inline constexpr std::uint64_t DEFAULT_TIMEFRAME_SECONDS = 60;

// Trimmed and lower-cased; a trailing run of "m", "h", "d" or "s" gives
// minutes, hours, days or seconds of the unsigned number before it, a bare
// number seconds. The number may carry one leading "+". Anything else, an
// empty number, or seconds beyond the unsigned 64-bit range reads as
// DEFAULT_TIMEFRAME_SECONDS. Never fails.
std::uint64_t parse_timeframe_to_seconds(std::string_view text);

}  // namespace vexarin::cache
