// Emptying the trade table, or every table, through the pool's write worker.
//
//   auto cleared = co_await trades::clear_trades(*pool);
//
// After a successful clear the pool's follow-ups refresh the front end's
// trade lists and analytics (FollowUps::trades_cleared; they do nothing while
// no application handle is registered). A failed clear starts nothing.
// Errors: "Database pool disconnected" when the write worker has ended,
// "Database operation cancelled" when it dropped the request, else the
// worker's "Clear trades failed: …" / "Clear all data failed: …".
#pragma once

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/trade_updates.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

// Open and partial real trades stay (their tokens are still in the wallet);
// the answer says how many rows went and how many real trades were kept.
core::Task<core::Result<database::ClearedTrades>> clear_trades(database_pool::DatabasePool& pool);
// Every stored trade and token, except the open and partial real trades and
// their tokens' rows; answers how many real trades were kept.
core::Task<core::Result<std::uint64_t>> clear_all_data(database_pool::DatabasePool& pool);

}  // namespace vexarin::trades
