/*
 * Builds the balance events from a snapshot the caller has already recalculated. Nothing here
 * computes a balance or keeps state; each function picks fields, and the caller sends the returned
 * event. Amounts in the hand-built payloads pass through json_number, while the full update uses
 * the snapshot's own JSON conversion.
 */
#include "events/realtime_balance_events.hpp"

#include <string>

namespace vexarin::events {

using core::Json;
using core::json_number;

Event realtime_balance_update(const model::RealtimeBalanceSnapshot& snapshot) {
    return {"realtime-balance-update", Json(snapshot)};
}

// The id is copied into a string, so the payload does not depend on the memory behind the view.
Event balance_trade_opened(std::string_view trade_id, const model::RealtimeBalanceSnapshot& s) {
    return {"balance-trade-opened", Json{{"available_sol", json_number(s.available_sol)},
                                         {"locked_sol", json_number(s.locked_sol)},
                                         {"trade_id", std::string(trade_id)}}};
}

// The trade's own result comes in separately because the snapshot supplies the running total: a
// loss of 0.2 against a total of 1.5 sends -0.2 and 1.5.
Event balance_trade_closed(std::string_view trade_id, double trade_pnl_sol, const model::RealtimeBalanceSnapshot& s) {
    return {"balance-trade-closed", Json{{"available_sol", json_number(s.available_sol)},
                                         {"realized_pnl_sol", json_number(trade_pnl_sol)},
                                         {"total_pnl_sol", json_number(s.total_pnl_sol)},
                                         {"trade_id", std::string(trade_id)}}};
}

Event balance_pnl_update(const model::RealtimeBalanceSnapshot& s) {
    return {"balance-pnl-update", Json{{"total_pnl_sol", json_number(s.total_pnl_sol)},
                                       {"unrealized_pnl_sol", json_number(s.unrealized_pnl_sol)}}};
}

// The stamp is the snapshot's own, not the time of this call.
Event balance_initialized_from_snapshot(const model::RealtimeBalanceSnapshot& s) {
    return {"balance-initialized", Json{{"available_sol", json_number(s.available_sol)},
                                        {"balance_sol", json_number(s.total_sol)},
                                        {"locked_sol", json_number(s.locked_sol)},
                                        {"mode", "real"},
                                        {"source", std::string(kBalanceSourceAtStartupWithManager)},
                                        {"timestamp", s.timestamp}}};
}

}  // namespace vexarin::events
