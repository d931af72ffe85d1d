#include "database_pool/read_operations.hpp"

#include <unordered_map>

#include "core/log.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/trade_write_jobs.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::read_operations"};

}  // namespace

// ---- trades ------------------------------------------------------------------

core::Task<core::Result<TradeList>> list_trades(DatabasePool& pool) {
    auto listed_task = pool.request(ListTrades{});
    auto listed = co_await std::move(listed_task);
    if (!listed) co_return listed.take_error();
    // The indicator fields of unfinished trades are the values of their last
    // refresh, not live ones: they are cleared rather than shown stale.
    auto cleared_task = pool.request(ClearTradeIndicators{std::move(*listed), true});
    co_return co_await std::move(cleared_task);
}

core::Task<core::Result<std::int32_t>> get_open_trades_count(DatabasePool& pool) {
    // The buy scan asks after every candidate: while no trade changes, the
    // count read last answers without waking the reader.
    OpenTradeMints& known = pool.open_trade_mints();
    if (std::optional<std::int32_t> count = known.known_open_count()) co_return *count;
    const std::uint64_t seen = known.generation();
    auto task = pool.request(GetOpenTradesCount{});
    core::Result<std::int32_t> counted = co_await std::move(task);
    if (counted) known.keep_open_count(*counted, seen);
    co_return counted;
}

core::Task<core::Result<TradeList>> get_cached_trades_for_token(DatabasePool& pool, std::string mint) {
    // A refused request reads the same as one the worker dropped.
    auto task = pool.request(GetTradesForToken{std::move(mint)}, {OPERATION_FAILED, OPERATION_FAILED});
    co_return co_await std::move(task);
}

core::Task<model::TradeStats> get_trade_stats(DatabasePool& pool) {
    auto task = pool.request(GetTradeStats{});
    auto stats = co_await std::move(task);
    if (stats) co_return std::move(*stats);
    // Screens that show the figures must not fail with them; the zeros are
    // an answer, so the reason is kept here.
    LOG.warn("⚠️ Trade statistics unavailable, answering zeros: {}", stats.error());
    co_return model::TradeStats{};
}

// ---- tokens ------------------------------------------------------------------

core::Task<core::Result<std::optional<model::TokenMetadata>>> get_token_metadata(DatabasePool& pool,
                                                                                     std::string mint) {
    if (auto kept = pool.read_caches().metadata(mint)) co_return std::move(*kept);
    auto task = pool.request(GetTokenMetadata{std::move(mint)});
    co_return co_await std::move(task);
}

// ---- configuration -------------------------------------------------------------

core::Task<core::Result<model::TradingConfiguration>> get_trading_configuration_struct(DatabasePool& pool) {
    auto global_task = pool.request(GetGlobalTradingConfig{});
    auto global = co_await std::move(global_task);
    if (!global) co_return global.take_error();

    auto active_task = pool.request(GetActiveStrategy{});
    auto active = co_await std::move(active_task);
    if (!active) co_return active.take_error();

    auto pairs_task = pool.request(GetAllStrategyConfigs{});
    auto pairs = co_await std::move(pairs_task);
    if (!pairs) co_return pairs.take_error();

    model::TradingConfiguration config;
    config.global = global->value_or(model::GlobalTradingConfig{});
    config.active_strategy = active->value_or(std::string(model::STRATEGY_RSI));
    if (!pairs->empty()) {
        // Only what is stored: a stored set replaces the built-in one whole.
        std::unordered_map<std::string, model::StrategyParameters> strategies;
        for (auto& [name, params] : *pairs) strategies.insert_or_assign(std::move(name), std::move(params));
        config.strategies = std::move(strategies);
    }
    co_return config;
}

core::Task<core::Result<std::string>> get_current_trading_mode(DatabasePool& pool) {
    auto task = pool.request(GetGlobalTradingConfig{});
    auto global = co_await std::move(task);
    if (!global) co_return global.take_error();
    if (!*global) co_return model::default_trading_mode();
    co_return std::move((*global)->trading_mode);
}

}  // namespace vexarin::database_pool
