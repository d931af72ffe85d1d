// The pool's reads that do more than send one job: a clean-up after the read,
// an answer from the pool's caches, wording of their own or several jobs in
// one value. A read that is one job is sent as that job (trade_read_jobs.hpp,
// token_jobs.hpp, feed_trade_jobs.hpp, config_jobs.hpp):
//
//   auto task = pool.request(database_pool::GetTradeById{id});
//   auto trade = co_await std::move(task);
//   if (!trade) LOG.warn("{}", trade.error());
//
// Each operation waits for the reply without a time limit. Failures:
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


core::Task<core::Result<std::int32_t>> get_open_trades_count(DatabasePool& pool);

// The mint's open trades, then its trades closed within the last 365 days.
// Never "Database pool disconnected": an unqueued or unanswered request is
// "Database operation failed".
core::Task<core::Result<TradeList>> get_cached_trades_for_token(DatabasePool& pool, std::string mint);


// Statistics over every trade. Never fails: when the pool cannot answer,
// all figures are 0 (a warning says why).
core::Task<model::TradeStats> get_trade_stats(DatabasePool& pool);



// ---- tokens ------------------------------------------------------------------

core::Task<core::Result<std::optional<model::TokenMetadata>>> get_token_metadata(DatabasePool& pool,
                                                                                     std::string mint);


// ---- configuration -------------------------------------------------------------


// The stored global settings, active strategy and strategy parameters in one
// value: defaults for a missing settings row, "rsi" for a missing active
// strategy, the built-in strategies when none is stored. Three reads in
// turn; the first failure is the answer.
core::Task<core::Result<model::TradingConfiguration>> get_trading_configuration_struct(DatabasePool& pool);

// The current trading mode: the stored global settings' trading_mode, or
// "simulation" when none are stored.
core::Task<core::Result<std::string>> get_current_trading_mode(DatabasePool& pool);

}  // namespace vexarin::database_pool
