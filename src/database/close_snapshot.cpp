/*
 * Builds the JSON snapshot of a sale from the given facts alone, nesting the summary, with the
 * category derived from the close reason, under the price and token data.
 */
#include "database/close_snapshot.hpp"

#include "database/sell_snapshot.hpp"

namespace vexarin::database {

core::Json close_sell_snapshot(const CloseSnapshotFacts& facts) {
    core::Json summary = core::Json::object();
    summary["close_reason"] = facts.close_reason;
    summary["closure_category"] = std::string(closure_category(facts.close_reason));
    summary["final_change_pct"] = core::json_number(facts.change_pct);
    summary["final_pnl"] = core::json_number(facts.pnl_sol);

    core::Json snapshot = core::Json::object();
    // Debug data is stored only beside a cached token; otherwise its key is left out, while
    // mem_cache_data is still written, as null.
    if (facts.token && facts.debug) snapshot["debug"] = *facts.debug;
    snapshot["mem_cache_data"] = token_cache_data_or_null(facts.token);
    snapshot["price"] = core::json_number(facts.sell_price);
    snapshot["timestamp"] = facts.timestamp;
    snapshot["trade_summary"] = std::move(summary);
    return snapshot;
}

}  // namespace vexarin::database
