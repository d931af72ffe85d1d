// The front end's read-only commands over trades and token data: trade
// lists and counts, trade statistics, pages of closed trades, a token's
// metadata and its stored feed trades.
//
//   trades::register_read_commands(router, runtime.owned_pool);
//
// Every command finds the pool through the given lookup and answers the
// pool's value as JSON or its error text unchanged. Without a pool they
// answer "Database not available" ("App not initialized" for list_trades and
// count_open_trades). `page`, `pageSize` and `limit` beyond the signed 64-bit
// range, or a page whose offset (page × pageSize) is, are refused before any
// pool work: the store cannot bind them without wrapping.
#pragma once

#include <string_view>

#include "database_pool/pool_access.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::trades {

inline constexpr std::string_view APP_NOT_INITIALIZED = "App not initialized";

// `find`: the application object's pool (database_pool::PoolLookup).
void register_read_commands(shell::CommandRouter& router, const database_pool::PoolLookup& find);

}  // namespace vexarin::trades
