// Closing the trades of a token that is gone from the token tables: a total
// loss when the token is being removed, the buy price when its metadata has
// disappeared, and the one-off sweep at start-up of open trades whose token
// has no metadata row any more.
//
// Each acts on the mint's "open" and "partial" trades only, settles each
// trade's money by the one rule of database/trade_settlement.hpp (the tokens
// still held sold at the close's price, pending steps cancelled) and closes
// all of the mint's trades in one transaction, or none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

// Closes the mint's open and partial trades as removed: the tokens held are
// worth nothing (sell price 0, change −100 %, realised P&L = what the steps
// brought − amount), reason "Token Removed", closed at `close_date`
// (Unix ms). Returns the number of trades closed.
core::Result<std::uint64_t> force_close_trade_token_removed(Database& db, std::string_view mint,
                                                            std::int64_t close_date);

// When the mint has no metadata row, closes its open and partial trades at
// their own buy price with the reason "token_deleted" (the change keeps its
// last stored value). Returns the number closed: 0 when the token
// still has metadata. When the metadata question itself fails, nothing is
// closed and its error is returned.
core::Result<std::uint64_t> check_and_cleanup_token_trades(Database& db, std::string_view mint);

struct OrphanedTradesSweep {
    std::uint64_t closed = 0;
    // Mints whose trades were closed, in the order they were found.
    std::vector<std::string> mints;
};

// Start-up sweep: every open or partial trade whose token has no metadata
// row is closed as removed, all with one close time. A mint whose close fails
// is logged and skipped.
core::Result<OrphanedTradesSweep> cleanup_orphaned_trades_at_startup(Database& db);

}  // namespace vexarin::database
