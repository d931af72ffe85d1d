// Small pieces every strategy's decisions and log lines share: reading a
// numeric custom parameter, a mint shortened for a log line, and the
// timeframe of the candles the database-backed strategies build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <functional>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "strategy/strategy_trait.hpp"

namespace vexarin::strategy {

// The value under `key` when `params` is an object holding a JSON number
// there (unsigned, signed or floating); `fallback` for any other type, a
// missing key or params that are no object.
double custom_number(const core::Json& params, std::string_view key, double fallback);

// The first eight characters of the mint, or the whole mint when shorter.
std::string_view mint8(std::string_view mint);

// Shortest round-trip text ("60", "0.5") and fixed decimals ("60.0"): the two
// spellings of numbers in strategy lines and reasons.
std::string num(double value);
std::string fixed(double value, int decimals);

// Where the strategies' standard-output lines go: stdout, one write per line,
// unless a test or benchmark installs its own sink (an empty function puts
// stdout back). Set before strategies run; not for changing while they do.
using ConsoleSink = std::function<void(std::string_view line)>;
void set_console_sink(ConsoleSink sink);
void console_write(std::string_view line);
template <typename... Args>
void console_line(fmt::format_string<Args...> f, Args&&... args) {
    console_write(fmt::format(f, std::forward<Args>(args)...));
}

// Candle width in seconds from the stored global settings: their
// timeframe_seconds in "timeframe" mode, 0 in "live" mode, `fallback` when
// the read fails or nothing is stored.
core::Task<std::uint64_t> stored_timeframe_seconds(PoolPtr pool, std::uint64_t fallback);

}  // namespace vexarin::strategy
