// The pool's typed reads: how the rest of the system asks for trades, token
// data and statistics without building requests itself.
//
//   auto trade = co_await database_pool::get_trade_by_id(*pool, id);
//   if (!trade) LOG.warn("{}", trade.error());
//
// Each operation sends one request on the read channel (unless its comment
// says otherwise) and waits for the reply without a time limit. Failures:
// "Database pool disconnected" when the worker has ended, "Database
// operation cancelled" when it dropped the request unanswered, otherwise the
// worker's own text ("Get trade by id failed: …"). Two operations differ and
// say so: get_trade_stats and get_cached_trades_for_token.
//
// Text arguments are taken by value so that a task may outlive its caller's
// buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "database/closed_trade_figures.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_gone_closes.hpp"
#include "model/token_records.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database_pool {

class DatabasePool;

inline constexpr std::string_view OPERATION_FAILED = "Database operation failed";

using TradeList = std::vector<model::TradeRecord>;
using TransactionList = std::vector<model::RawTransaction>;
using TradeWithSteps = std::pair<model::TradeRecord, std::vector<model::TradeStep>>;

// ---- trades ------------------------------------------------------------------

// Every trade, in the store's order; trades that are not closed come back
// with comprehensive_score 0 and without macd_signal (their live values are
// stale once read). Two requests: the list, then the clean-up of that list.
core::Task<core::Result<TradeList>> list_trades(DatabasePool& pool);

core::Task<core::Result<std::optional<model::TradeRecord>>> get_trade_by_id(DatabasePool& pool,
                                                                               std::string trade_id);
// The trade with its own copy of its steps (read from the database).
core::Task<core::Result<std::optional<TradeWithSteps>>> get_trade_from_cache(DatabasePool& pool,
                                                                             std::string trade_id);

// Open and partial trades of every mode.
core::Task<core::Result<TradeList>> get_all_open_trades(DatabasePool& pool);
// The same rows, under the cache loader's error text ("Failed to get open trades: …").
core::Task<core::Result<TradeList>> get_all_open_trades_from_cache(DatabasePool& pool);
core::Task<core::Result<TradeList>> get_open_trades_for_token(DatabasePool& pool, std::string mint);
core::Task<core::Result<std::int32_t>> get_open_trades_count(DatabasePool& pool);

// The mint's open trades, then its trades closed within the last 365 days.
// Never "Database pool disconnected": an unqueued or unanswered request is
// "Database operation failed".
core::Task<core::Result<TradeList>> get_cached_trades_for_token(DatabasePool& pool, std::string mint);

// Closed trades, optionally only those closed within `max_age_days`.
core::Task<core::Result<TradeList>> get_closed_trades(DatabasePool& pool, std::optional<std::int32_t> max_age_days);
core::Task<core::Result<std::int64_t>> get_closed_trades_count(DatabasePool& pool);
core::Task<core::Result<std::int64_t>> get_closed_trades_count_by_mode(DatabasePool& pool, std::string mode);
// One page of closed trades, newest close first; pages count from 0.
core::Task<core::Result<TradeList>> get_closed_trades_paginated(DatabasePool& pool, std::uint64_t page,
                                                                std::uint64_t page_size);
core::Task<core::Result<TradeList>> get_closed_trades_paginated_by_mode(DatabasePool& pool, std::string mode,
                                                                        std::uint64_t page, std::uint64_t page_size);

// Statistics over every trade. Never fails: when the pool cannot answer,
// all figures are 0 (a warning says why).
core::Task<model::TradeStats> get_trade_stats(DatabasePool& pool);
core::Task<core::Result<model::TradeStats>> get_trade_stats_by_mode(DatabasePool& pool, std::string mode);
// Counts, sums, best and worst of the closed trades of one mode (status
// "closed" or "stemps"), summed by the read worker's connection.
core::Task<core::Result<database::ClosedTradeFigures>> get_closed_trade_figures(DatabasePool& pool, std::string mode);

// Statements run on the write worker's connection (a free statement may
// write; the reading connection is query-only); one JSON object per row.
core::Task<core::Result<std::vector<core::Json>>> execute_custom_query(DatabasePool& pool, std::string sql);

// Sweeps trades left open by an earlier run. Served by the write worker.
core::Task<core::Result<database::OrphanedTradesSweep>> cleanup_orphaned_trades_at_startup(DatabasePool& pool);

// ---- tokens ------------------------------------------------------------------

core::Task<core::Result<model::TokenStats>> get_token_stats(DatabasePool& pool);
core::Task<core::Result<std::optional<model::TokenMetadata>>> get_token_metadata(DatabasePool& pool,
                                                                                     std::string mint);
core::Task<core::Result<std::vector<model::TokenMetadata>>> get_all_token_metadata(DatabasePool& pool);
core::Task<core::Result<std::vector<std::string>>> list_metadata_mints(DatabasePool& pool);
core::Task<core::Result<bool>> check_token_exists_in_metadata(DatabasePool& pool, std::string mint);

// The mint's newest 5000 stored feed trades, newest first.
core::Task<core::Result<TransactionList>> get_transactions_by_mint(DatabasePool& pool, std::string mint);
// At most `limit` feed trades of every mint, newest first.
core::Task<core::Result<TransactionList>> get_recent_transactions(DatabasePool& pool, std::uint64_t limit);
// At most `limit` feed trades of the mint; newest first unless `descending` is false.
core::Task<core::Result<TransactionList>> get_recent_transactions_by_mint(DatabasePool& pool, std::string mint,
                                                                          std::uint64_t limit,
                                                                          std::optional<bool> descending);
// (first, last) trade time of the mint; nothing without trades.
core::Task<core::Result<std::optional<std::pair<std::int64_t, std::int64_t>>>> get_token_transaction_timestamps(
    DatabasePool& pool, std::string mint);
// Price change of the mint over its stored trades, in percent.
core::Task<core::Result<double>> get_token_price_change(DatabasePool& pool, std::string mint);
// The mint's newest, highest and lowest positive stored price; nothing when
// it has no usable price.
core::Task<core::Result<std::optional<database::TokenPriceStats>>> get_token_price_stats(DatabasePool& pool,
                                                                                         std::string mint);

core::Task<core::Result<std::vector<model::LiveTokenData>>> get_live_tokens_data_with_sol_price(
    DatabasePool& pool, std::optional<double> sol_usd_price);
core::Task<core::Result<std::optional<model::LiveTokenData>>> get_live_token_data_by_mint(
    DatabasePool& pool, std::string mint, std::optional<double> sol_usd_price);

// Removes the token with everything stored about it. Served by the write worker.
core::Task<core::Status> delete_token_completely(DatabasePool& pool, std::string mint);

// ---- configuration -------------------------------------------------------------

// The stored trading configuration as the front end shows it. Served by the
// write worker: reading it may first fill in missing rows.
core::Task<core::Result<core::Json>> get_trading_configuration(DatabasePool& pool);

// The stored global settings, active strategy and strategy parameters in one
// value: defaults for a missing settings row, "rsi" for a missing active
// strategy, the built-in strategies when none is stored. Three reads in
// turn; the first failure is the answer.
core::Task<core::Result<model::TradingConfiguration>> get_trading_configuration_struct(DatabasePool& pool);

// The current trading mode: the stored global settings' trading_mode, or
// "simulation" when none are stored.
core::Task<core::Result<std::string>> get_current_trading_mode(DatabasePool& pool);

}  // namespace vexarin::database_pool
