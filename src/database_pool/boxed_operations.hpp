// The pool operations of the configuration and balance rows, the one-minute
// metrics pass, a radar step's scores and the real buy and sell data of a
// trade: each sends its jobs (config_jobs.hpp, feed_trade_jobs.hpp,
// trade_write_jobs.hpp) and words its failures. The indicators from stored
// trades, the candle manager's mint list, one feed trade's score and a change
// of trading mode are sent as their jobs (CalculateRsiDynamic,
// CalculateBollingerBandsDynamic, GetAllTokenMintsActiveSince,
// UpdateTransactionScore, SaveModeSwitch).
//
//   auto value = co_await database_pool::get_config(*pool, "some_key");
//   auto done = co_await database_pool::update_config(*pool, "some_key", "1");
//
// Reads go to the read worker, every write to the write worker. A failure of
// the store comes back as its own text, without a prefix. The pool's own
// failures come in two families:
// - configuration and balance operations: "Database pool not available" when
//   the worker has ended, "{Name} operation timeout" when the worker dropped
//   the request unanswered (no timer runs; the name is the operation's);
// - the others: "Database pool disconnected" and "Database operation
//   cancelled", as for every typed request.
// The string arguments are taken by value so that a task may outlive its
// caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/mode_switch_save.hpp"
#include "database/stored_indicators.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database_pool {

class DatabasePool;

inline constexpr std::string_view POOL_NOT_AVAILABLE = "Database pool not available";

// ---- configuration and balance rows ("Database pool not available" family)

// The config row's value; nullopt when the key has no row.
core::Task<core::Result<std::optional<std::string>>> get_config(DatabasePool& pool, std::string key);

// Replaces the key's whole row: created_at and updated_at both become the
// current Unix time in seconds.
core::Task<core::Status> update_config(DatabasePool& pool, std::string key, std::string value);

// The initial balance of the current trading mode (see Database).
core::Task<core::Result<std::optional<double>>> get_initial_balance(DatabasePool& pool);
core::Task<core::Status> store_initial_balance(DatabasePool& pool, double amount_sol);

// Stores the wallet's last known SOL balance; a non-finite one is refused.
core::Task<core::Status> update_wallet_sol_balance(DatabasePool& pool, double balance_sol);

// ---- the others ("Database pool disconnected" family) ----------------------

// Refreshes the buy/sell counts in token_features for every mint traded in
// the last hour, in steps of at most BUY_SELL_SWEEP_STEP_MINTS mints: each
// step's counts are read on the read worker and written as one write that
// joins the feed trades' group commit, so a feed trade queued meanwhile waits
// for one step at most, never for the whole pass. Fails with the first
// step's failure; the mints written before it stay written.
inline constexpr std::size_t BUY_SELL_SWEEP_STEP_MINTS = 16;
// The stored mints a step looks at, active or not.
inline constexpr std::size_t BUY_SELL_SWEEP_STEP_LOOKS = 256;
core::Task<core::Status> update_buy_sell_metrics_1m(DatabasePool& pool);


// The same for every signature of a radar step, as one request: one outcome
// per signature, in order (success when no such trade is stored; a failing
// signature carries its own error and changes nothing). The writes run in one
// transaction, which may be shared with the feed trades queued beside them;
// when it does not commit, or the pool fails, every outcome is that failure
// and nothing of the request is stored. A non-finite score is refused for all.
core::Task<std::vector<core::Status>> update_transaction_scores(DatabasePool& pool, std::vector<std::string> signatures,
                                                                double score);

// Several scores at once, each into its own trades: one request per group,
// all queued before the first answer is awaited, so they share the writer's
// commits and their answers come back together. One outcome list per group,
// as update_transaction_scores gives it.
struct ScoreGroup {
    std::vector<std::string> signatures;
    double score = 0.0;
};
core::Task<std::vector<std::vector<core::Status>>> update_transaction_score_groups(DatabasePool& pool,
                                                                                   std::vector<ScoreGroup> groups);

// What the chain says a real buy cost and brought: buy price, the token
// amount (the original amount; less what executed steps sold, the remaining
// one) and the SOL spent, with the transaction's signature
// (database::record_real_buy: a closed trade is refused with "Trade {id} is
// already closed"). Non-finite values are refused and nothing is written.
core::Task<core::Status> update_trade_with_real_buy_data(DatabasePool& pool, std::string signature,
                                                         std::string trade_id, double buy_price, double token_amount,
                                                         double amount_sol);

// What the chain says a real sell of the tokens still held brought: sell
// price, SOL received and the change in percent, with the sale's signature
// (stored in sell_signature; the buy signature stays). The trade closes with
// close_date now (Unix ms), its P&L settled from the SOL received
// (database::record_real_sell). A trade that is not open or partial is
// refused with "Trade {id} is already closed"; non-finite values are refused;
// neither writes anything.
core::Task<core::Status> update_trade_with_real_sell_data(DatabasePool& pool, std::string signature,
                                                          std::string trade_id, double sell_price,
                                                          double sol_received, double pnl_pct);

}  // namespace vexarin::database_pool
