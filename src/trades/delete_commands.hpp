// Removing stored trades: one trade by id, or every trade of every mode.
//
//   delete_trade_by_id {id}  -> number of rows deleted (0 or 1)
//   clear_trades              -> null, or {"kept_open_real_trades": n,
//                                "message": …} when open or partial real
//                                trades stayed (their tokens are still held)
//
// Both change only the trades table, through the write worker, and then
// refresh the front end's trade and analytics views. A trade still open or
// partly sold is handled before its row goes: a real one is refused (its
// tokens are still held; close the trade first), a simulated one has its
// sell engine stopped first so nothing keeps trading a deleted row. A clear
// also sets the simulated fee statistics back to zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "trades/deletion_neighbours.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::trades {

inline constexpr std::string_view CLEAR_TRADES_DROPPED = "ClearTrades response dropped";

// Deletes the row through the pool, then (when a handle is registered)
// refreshes the analytics view. Errors: "Database pool disconnected",
// "Database operation cancelled", "Delete trade failed: {e}".
core::Task<core::Result<std::uint64_t>> delete_trade_by_id(database_pool::DatabasePool& pool, std::string id,
                                                           DeletionNeighbours neighbours);

// The command bodies, for the router and for tests.
core::Task<core::Result<std::uint64_t>> delete_trade_by_id_command(std::string id, DeletionNeighbours neighbours);
core::Task<core::Result<core::Json>> clear_trades_command(DeletionNeighbours neighbours);

// Registers delete_trade_by_id and clear_trades.
void register_delete_commands(shell::CommandRouter& router, DeletionNeighbours neighbours);

}  // namespace vexarin::trades
