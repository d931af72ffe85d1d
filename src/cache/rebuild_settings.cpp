/*
 * Reads the MACD periods and candle length for a rebuild through the pool, turning every failed or
 * absent read into a default.
 */
#include "cache/rebuild_settings.hpp"

#include <optional>
#include <string>

#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::cache {

// Each key falls back on its own: a stored fast_period of 12 alone gives 12, 100 and 50.
MacdPeriods macd_periods_from_json(const core::Json& stored) {
    return MacdPeriods{
        core::get_u64(stored, "fast_period").value_or(30),
        core::get_u64(stored, "slow_period").value_or(100),
        core::get_u64(stored, "signal_period").value_or(50),
    };
}

core::Task<MacdPeriods> load_macd_config(std::shared_ptr<database_pool::DatabasePool> pool) {
    if (!pool) co_return MacdPeriods{};
    std::string key = "macd_parameters";
    auto read = database_pool::get_custom_config(*pool, key);
    auto stored = co_await std::move(read);
    // The first test catches a failed read, the second a read that found no value.
    if (!stored || !*stored) co_return MacdPeriods{};
    co_return macd_periods_from_json(**stored);
}

core::Task<std::uint64_t> load_timeframe_config(std::shared_ptr<database_pool::DatabasePool> pool) {
    if (!pool) co_return 0;
    auto read = database_pool::get_global_trading_config(*pool);
    auto global = co_await std::move(read);
    if (!global || !*global) co_return 0;
    const auto& config = **global;
    // A stored length of 0 in timeframe mode also means one point per trade.
    co_return config.timeframe_mode == model::TimeframeMode::timeframe ? config.timeframe_seconds : 0;
}

}  // namespace vexarin::cache
