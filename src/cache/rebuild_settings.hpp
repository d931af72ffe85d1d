// The settings a token rebuild reads through the database pool: the MACD
// periods (custom configuration "macd_parameters") and the candle timeframe
// (global trading configuration). Neither read ever fails: a missing pool,
// row or value gives the defaults, silently.
#pragma once

#include <cstdint>
#include <memory>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

struct MacdPeriods {
    std::uint64_t fast = 12;
    std::uint64_t slow = 26;
    std::uint64_t signal = 9;

    bool operator==(const MacdPeriods&) const = default;
};

// A stored "macd_parameters" value: per key ("fast_period", "slow_period",
// "signal_period") its non-negative integer, else 30, 100 and 50 (a missing
// key, a negative, fractional or non-numeric value, or no object at all).
MacdPeriods macd_periods_from_json(const core::Json& stored);

// 12/26/9 without a pool, without a row, or when the read fails.
core::Task<MacdPeriods> load_macd_config(std::shared_ptr<database_pool::DatabasePool> pool);

// The candle length in seconds: the stored timeframe_seconds when the stored
// timeframe_mode is "timeframe"; 0 (one point per trade) in "live" mode,
// without a pool or a stored row, or when the read fails.
core::Task<std::uint64_t> load_timeframe_config(std::shared_ptr<database_pool::DatabasePool> pool);

}  // namespace vexarin::cache
