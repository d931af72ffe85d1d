// The sell snapshot that the fee-aware close stores with a sold trade: what
// the token cache knew about the token at the sale, and the sale's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database {

struct CloseSnapshotFacts {
    // The token as cached at the sale; empty when it was not cached.
    std::optional<model::LiveTokenData> token;
    // The strategy's picture of the cached token's candles; left out when
    // there is none.
    std::optional<core::Json> debug;
    double sell_price = 0.0;
    std::int64_t timestamp = 0;  // Unix ms of the close
    std::string close_reason;
    double change_pct = 0.0;
    double pnl_sol = 0.0;
};

// {"debug"?, "mem_cache_data": token object or null, "price",
//  "timestamp", "trade_summary": {"close_reason", "closure_category",
//  "final_change_pct", "final_pnl"}}; keys in byte order at every level, a
// non-finite number null.
core::Json close_sell_snapshot(const CloseSnapshotFacts& facts);

}  // namespace vexarin::database
