#include "strategy/strategy_candles.hpp"

#include "cache/chart_data_processor.hpp"
#include "database_pool/read_operations.hpp"

namespace vexarin::strategy {

core::Task<CandleRead> read_strategy_candles(PoolPtr pool, std::string mint, std::uint64_t timeframe_seconds) {
    CandleRead read;
    if (!pool) {
        read.error = "Database pool not available";
        co_return read;
    }
    auto task = database_pool::get_transactions_by_mint(*pool, std::move(mint));
    auto transactions = co_await std::move(task);
    if (!transactions) {
        read.error = transactions.error();
        co_return read;
    }
    if (transactions->empty()) {
        read.no_transactions = true;
        co_return read;
    }
    read.candles = cache::charts::ChartDataProcessor::calculate_ohlcv_dynamic(*transactions, timeframe_seconds);
    co_return read;
}

const indicators::IndicatorConfig& strategy_indicator_config() {
    static const indicators::IndicatorConfig config{};  // 12/26/9, 14, 30, 20 × 2.0
    return config;
}

}  // namespace vexarin::strategy
