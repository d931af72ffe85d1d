#include "database_pool/read_operations.hpp"

#include <unordered_map>

#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::read_operations"};

// One request of kind `Kind` on `channel`, built from the fields given (the
// reply sender goes last). Callers build the task in a statement of its own
// and then await it: g++ 12 destroys the temporaries of an awaited call
// expression a second time after the suspension.
template <typename T, typename Kind, typename... Fields>
core::Task<core::Result<T>> ask(DatabasePool& pool, Channel channel, Fields... fields) {
    auto make = [&fields...](Reply<T> reply) { return Kind{std::move(fields)..., std::move(reply)}; };
    auto task = pool.request<T>(channel, std::move(make));
    co_return co_await std::move(task);
}

template <typename T, typename Kind, typename... Fields>
core::Task<core::Result<T>> ask_read(DatabasePool& pool, Fields... fields) {
    auto task = ask<T, Kind>(pool, Channel::read, std::move(fields)...);
    co_return co_await std::move(task);
}

}  // namespace

// ---- trades ------------------------------------------------------------------

core::Task<core::Result<TradeList>> list_trades(DatabasePool& pool) {
    auto listed_task = ask_read<TradeList, ListTrades>(pool);
    auto listed = co_await std::move(listed_task);
    if (!listed) co_return listed.take_error();
    // The indicator fields of unfinished trades are the values of their last
    // refresh, not live ones: they are cleared rather than shown stale.
    auto cleared_task = ask_read<TradeList, ClearTradeIndicators>(pool, std::move(*listed), true);
    co_return co_await std::move(cleared_task);
}

core::Task<core::Result<std::optional<model::TradeRecord>>> get_trade_by_id(DatabasePool& pool,
                                                                               std::string trade_id) {
    auto task = ask_read<std::optional<model::TradeRecord>, GetTradeById>(pool, std::move(trade_id));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<TradeWithSteps>>> get_trade_from_cache(DatabasePool& pool,
                                                                             std::string trade_id) {
    auto task = ask_read<std::optional<TradeWithSteps>, GetTradeWithSteps>(pool, std::move(trade_id));
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_all_open_trades(DatabasePool& pool) {
    auto task = ask_read<TradeList, GetAllOpenTrades>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_all_open_trades_from_cache(DatabasePool& pool) {
    auto task = ask_read<TradeList, GetOpenTradesForCache>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_open_trades_for_token(DatabasePool& pool, std::string mint) {
    auto task = ask_read<TradeList, GetOpenTradesForToken>(pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::int32_t>> get_open_trades_count(DatabasePool& pool) {
    auto task = ask_read<std::int32_t, GetOpenTradesCount>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_cached_trades_for_token(DatabasePool& pool, std::string mint) {
    auto make = [mint = std::move(mint)](Reply<TradeList> reply) mutable {
        return GetTradesForToken{std::move(mint), std::move(reply)};
    };
    // A refused request reads the same as one the worker dropped.
    auto task = pool.request<TradeList>(Channel::read, std::move(make), {OPERATION_FAILED, OPERATION_FAILED});
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_closed_trades(DatabasePool& pool, std::optional<std::int32_t> max_age_days) {
    auto task = ask_read<TradeList, GetClosedTrades>(pool, max_age_days);
    co_return co_await std::move(task);
}

core::Task<core::Result<std::int64_t>> get_closed_trades_count(DatabasePool& pool) {
    auto task = ask_read<std::int64_t, GetClosedTradesCount>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<std::int64_t>> get_closed_trades_count_by_mode(DatabasePool& pool, std::string mode) {
    auto task = ask_read<std::int64_t, GetClosedTradesCountByMode>(pool, std::move(mode));
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_closed_trades_paginated(DatabasePool& pool, std::uint64_t page,
                                                                std::uint64_t page_size) {
    auto task = ask_read<TradeList, GetClosedTradesPaginated>(pool, page, page_size);
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> get_closed_trades_paginated_by_mode(DatabasePool& pool, std::string mode,
                                                                        std::uint64_t page, std::uint64_t page_size) {
    auto task = ask_read<TradeList, GetClosedTradesPaginatedByMode>(pool, page, page_size, std::move(mode));
    co_return co_await std::move(task);
}

core::Task<model::TradeStats> get_trade_stats(DatabasePool& pool) {
    auto task = ask_read<model::TradeStats, GetTradeStats>(pool);
    auto stats = co_await std::move(task);
    if (stats) co_return std::move(*stats);
    // Screens that show the figures must not fail with them; the zeros are
    // an answer, so the reason is kept here.
    LOG.warn("⚠️ Trade statistics unavailable, answering zeros: {}", stats.error());
    co_return model::TradeStats{};
}

core::Task<core::Result<model::TradeStats>> get_trade_stats_by_mode(DatabasePool& pool, std::string mode) {
    auto task = ask_read<model::TradeStats, GetTradeStatsByMode>(pool, std::move(mode));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<core::Json>>> execute_custom_query(DatabasePool& pool, std::string sql) {
    // The write worker: a free statement may write, and the reading
    // connection is query-only.
    auto task = ask<std::vector<core::Json>, ExecuteCustomQuery>(pool, Channel::write, std::move(sql));
    co_return co_await std::move(task);
}

core::Task<core::Result<database::OrphanedTradesSweep>> cleanup_orphaned_trades_at_startup(DatabasePool& pool) {
    auto task = ask<database::OrphanedTradesSweep, CleanupOrphanedTradesAtStartup>(pool, Channel::write);
    co_return co_await std::move(task);
}

// ---- tokens ------------------------------------------------------------------

core::Task<core::Result<model::TokenStats>> get_token_stats(DatabasePool& pool) {
    auto task = ask_read<model::TokenStats, GetTokenStats>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<model::TokenMetadata>>> get_token_metadata(DatabasePool& pool,
                                                                                     std::string mint) {
    if (auto kept = pool.read_caches().metadata(mint)) co_return std::move(*kept);
    auto task = ask_read<std::optional<model::TokenMetadata>, GetTokenMetadata>(pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<model::TokenMetadata>>> get_all_token_metadata(DatabasePool& pool) {
    auto task = ask_read<std::vector<model::TokenMetadata>, GetAllTokenMetadata>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<std::string>>> list_metadata_mints(DatabasePool& pool) {
    auto task = ask_read<std::vector<std::string>, ListMetadataMints>(pool);
    co_return co_await std::move(task);
}

core::Task<core::Result<bool>> check_token_exists_in_metadata(DatabasePool& pool, std::string mint) {
    auto task = ask_read<bool, CheckTokenExistsInMetadata>(pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<TransactionList>> get_transactions_by_mint(DatabasePool& pool, std::string mint) {
    auto task = ask_read<TransactionList, GetTransactionsByMint>(pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<TransactionList>> get_recent_transactions(DatabasePool& pool, std::uint64_t limit) {
    auto task = ask_read<TransactionList, GetRecentTransactions>(pool, limit);
    co_return co_await std::move(task);
}

core::Task<core::Result<TransactionList>> get_recent_transactions_by_mint(DatabasePool& pool, std::string mint,
                                                                          std::uint64_t limit,
                                                                          std::optional<bool> descending) {
    auto task = ask_read<TransactionList, GetRecentTransactionsByMint>(pool, std::move(mint), limit, descending);
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<std::pair<std::int64_t, std::int64_t>>>> get_token_transaction_timestamps(
    DatabasePool& pool, std::string mint) {
    auto task = ask_read<std::optional<std::pair<std::int64_t, std::int64_t>>, GetTokenTransactionTimestamps>(
        pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<database::TokenPriceStats>>> get_token_price_stats(DatabasePool& pool,
                                                                                         std::string mint) {
    auto task = ask_read<std::optional<database::TokenPriceStats>, GetTokenPriceStats>(pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<double>> get_token_price_change(DatabasePool& pool, std::string mint) {
    auto task = ask_read<double, GetTokenPriceChange>(pool, std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<model::LiveTokenData>>> get_live_tokens_data_with_sol_price(
    DatabasePool& pool, std::optional<double> sol_usd_price) {
    auto task = ask_read<std::vector<model::LiveTokenData>, GetLiveTokensData>(pool, sol_usd_price);
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<model::LiveTokenData>>> get_live_token_data_by_mint(
    DatabasePool& pool, std::string mint, std::optional<double> sol_usd_price) {
    auto task = ask_read<std::optional<model::LiveTokenData>, GetLiveTokenDataByMint>(pool, std::move(mint),
                                                                                         sol_usd_price);
    co_return co_await std::move(task);
}

core::Task<core::Status> delete_token_completely(DatabasePool& pool, std::string mint) {
    auto task = ask<void, DeleteTokenCompletely>(pool, Channel::write, std::move(mint));
    co_return co_await std::move(task);
}

// ---- configuration -------------------------------------------------------------

core::Task<core::Result<core::Json>> get_trading_configuration(DatabasePool& pool) {
    auto task = ask<core::Json, GetTradingConfiguration>(pool, Channel::write);
    co_return co_await std::move(task);
}

core::Task<core::Result<model::TradingConfiguration>> get_trading_configuration_struct(DatabasePool& pool) {
    auto global_task = ask_read<std::optional<model::GlobalTradingConfig>, GetGlobalTradingConfig>(pool);
    auto global = co_await std::move(global_task);
    if (!global) co_return global.take_error();

    auto active_task = ask_read<std::optional<std::string>, GetActiveStrategy>(pool);
    auto active = co_await std::move(active_task);
    if (!active) co_return active.take_error();

    using Pairs = std::vector<std::pair<std::string, model::StrategyParameters>>;
    auto pairs_task = ask_read<Pairs, GetAllStrategyConfigs>(pool);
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
    auto task = ask_read<std::optional<model::GlobalTradingConfig>, GetGlobalTradingConfig>(pool);
    auto global = co_await std::move(task);
    if (!global) co_return global.take_error();
    if (!*global) co_return model::default_trading_mode();
    co_return std::move((*global)->trading_mode);
}

}  // namespace vexarin::database_pool
