// A sell engine's own copy of its trade: read once through the pool, then
// decided on from memory for as long as nothing else wrote the trade's row.
// Every write of the row on the pool's writing connection (a step, a close by
// any path, an edit of the take-profit plan, a real sale's booking, a clear)
// makes the copy stale (database_pool/trade_row_versions.hpp), and the next
// evaluation reads the trade again; the engine's own store of the live
// figures does not, and the copy takes those figures itself.
//
//   if (!engine.trade_state || !trade_state_current(*engine.pool, *engine.trade_state))
//       ... read_trade_state(*engine.pool, engine.trade_id) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trading {

struct TradeState {
    model::TradeRecord trade;  // with its steps
    std::int64_t row = 0;      // the row's number in `trades`
    std::uint64_t seen = 0;    // the pool's trade-row generation before the read
};

// The stored trade with its steps; nothing when there is none. Errors: "Failed
// to get trade: {e}", the pool's own ("Database pool disconnected", …).
core::Task<core::Result<std::optional<TradeState>>> read_trade_state(database_pool::DatabasePool& pool,
                                                                     std::string trade_id);

// True while no write reached the trade's row since the copy was read.
bool trade_state_current(database_pool::DatabasePool& pool, const TradeState& state);

// The live figures the engine's own store writes (exit_rules_store.hpp), on
// the copy as the store computes them for an open or partial trade.
void apply_live_figures(model::TradeRecord& trade, double price, double change_pct);

}  // namespace vexarin::trading
