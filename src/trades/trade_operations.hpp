// Closing trades and recording executed take-profit steps through the pool,
// for the sell engines, the detection of the wallet's own transactions and
// the manual close.
//
//   auto closed = co_await trades::close_trade(*pool, trade_neighbours(), id, price,
//                                              change_pct, "Stop Loss");
//
// Each sends one write request and waits for its reply; what follows a
// successful write (cache re-price, front-end events, the trade notice)
// reaches the neighbours through TradeNeighbours, partly from detached tasks
// whose failures are only logged.
//
// close_trade and close_trade_with_fees wait at most 10 s and 5 s on the
// pool's clock. The request is not withdrawn when the wait ends: the caller
// gets "Database operation timeout: the close of trade {id} may still
// complete", and when the worker's reply comes later it is logged (and for
// close_trade its follow-ups run then).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/take_profit_steps.hpp"
#include "database/trade_closing.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

inline constexpr std::chrono::seconds CLOSE_TRADE_TIMEOUT{10};
inline constexpr std::chrono::seconds CLOSE_TRADE_WITH_FEES_TIMEOUT{5};

// Closes the trade at `sell_price`: the tokens it still holds (what its
// take-profit steps have not sold) are sold, the sale's fees estimated on
// them with the global fee settings (code defaults when none are stored).
// The write prices the sale on the tokens held when it is written, so a step
// booked after this call read the trade is not sold again.
// The store settles the money: realised = the steps' SOL + the sale's gross
// SOL − amount, total fees = the fees booked so far + the sale's, net =
// realised − total fees. Then re-prices the cache at `sell_price` and
// announces the close ("cache-trade-closed"). Errors: a read error
// unchanged, "Trade not found: {id}", "Database write channel is closed",
// the timeout text above, "Database operation cancelled - worker may have
// stopped", or the worker's error.
core::Task<core::Status> close_trade(database_pool::DatabasePool& pool, TradeNeighbours n, std::string trade_id,
                                     double sell_price, double change_pct, std::string close_reason);

// Closes the trade with the caller's own figures for the sale and does
// nothing after the reply. Errors: "Database write channel is closed", the
// timeout text above, "Response channel error: {e}", or the worker's error.
core::Task<core::Status> close_trade_with_fees(database_pool::DatabasePool& pool, database::SaleClose sale);

// The manual close: no time limit; then re-prices the cache and announces
// the close to the front end from a detached task. Errors: "Database pool
// disconnected", "CloseTradeById response dropped", the worker's error, or
// the error of reading the trade again (the trade stays closed).
core::Task<core::Status> close_trade_by_id(database_pool::DatabasePool& pool, TradeNeighbours n,
                                           std::string trade_id, double sell_price, std::int64_t close_date);

// The manual close of a trade whose sale is priced: booked on the sale's own
// figures (what a real swap executed and the fees it paid, or a simulated
// sale's proceeds and fees) as close_trade_with_fees does, but without a time
// limit, then followed as close_trade_by_id is.
core::Task<core::Status> close_sold_trade_by_id(database_pool::DatabasePool& pool, TradeNeighbours n,
                                                database::SaleClose sale);

// Records one executed take-profit step (the worker closes the trade when it
// was the last); then re-prices the cache and announces the step or the
// close, and after a close sends the trade notice. Errors: "Database pool
// disconnected", "ExecuteTakeProfitStep response dropped", the worker's
// error, or the error of reading the trade again.
core::Task<core::Status> execute_take_profit_step(database_pool::DatabasePool& pool, TradeNeighbours n,
                                                  database::StepSale sale);

// The trade notice of a closed trade (n.send_trade_notification, with the
// registered pool) from a detached task on n.executor, else on `fallback`;
// its failure is only logged: the notice the closing step and the manual
// close send.
void spawn_trade_notice(const TradeNeighbours& n, const core::Executor& fallback, std::string trade_id);

}  // namespace vexarin::trades
