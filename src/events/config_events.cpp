/*
 * Builds the events for a changed trading configuration, a changed or refused trading mode, and a
 * balance snapshot. The functions check nothing and decide nothing: they copy their arguments into
 * JSON, so the string views need to live only for the call. Two functions share the name
 * "mode-switch-blocked" and differ in whether the payload has `open_trades_count`.
 */
#include "events/config_events.hpp"

#include <string>

namespace vexarin::events {

using core::Json;

// The reason is fixed here because the count belongs to this refusal alone.
Event mode_switch_blocked_by_open_trades(std::int64_t open_trades, std::string_view message,
                                         std::string_view current_mode, std::string_view attempted_mode) {
    return {"mode-switch-blocked", Json{{"attempted_mode", std::string(attempted_mode)},
                                        {"current_mode", std::string(current_mode)},
                                        {"message", std::string(message)},
                                        {"open_trades_count", open_trades},
                                        {"reason", std::string(kBlockedByOpenTrades)}}};
}

// Takes the reason from the caller and writes no `open_trades_count`. Passing kBlockedByOpenTrades
// would therefore give a payload without the count that goes with that reason.
Event mode_switch_blocked(std::string_view reason, std::string_view message, std::string_view current_mode,
                          std::string_view attempted_mode) {
    return {"mode-switch-blocked", Json{{"attempted_mode", std::string(attempted_mode)},
                                        {"current_mode", std::string(current_mode)},
                                        {"message", std::string(message)},
                                        {"reason", std::string(reason)}}};
}

// The two modes are not compared, so a call with equal modes still yields an event; the caller
// decides whether anything changed.
Event trading_mode_changed(std::string_view old_mode, std::string_view new_mode, std::int64_t now_ms) {
    return {"trading-mode-changed", Json{{"action", "mode_changed"},
                                         {"new_mode", std::string(new_mode)},
                                         {"old_mode", std::string(old_mode)},
                                         {"timestamp", now_ms}}};
}

Event balance_updated(const model::RealtimeBalanceSnapshot& s, std::string_view mode) {
    // Some snapshot fields change name on the way: total_sol becomes `balance_sol`, and the two
    // PnL fields lose their `_sol` ending. These twelve keys are the form BalanceUpdatedEvent in
    // event_table.cpp, which lists two other payloads under the same event name, so a renamed key
    // has to change in both places.
    return {"balance-updated", Json{{"available_sol", core::json_number(s.available_sol)},
                                    {"balance_sol", core::json_number(s.total_sol)},
                                    {"locked_sol", core::json_number(s.locked_sol)},
                                    {"losing_trades", s.losing_trades},
                                    {"mode", std::string(mode)},
                                    {"open_trades", s.open_trades},
                                    {"realized_pnl", core::json_number(s.realized_pnl_sol)},
                                    {"timestamp", s.timestamp},
                                    {"total_trades", s.total_trades},
                                    {"unrealized_pnl", core::json_number(s.unrealized_pnl_sol)},
                                    {"win_rate", core::json_number(s.win_rate)},
                                    {"winning_trades", s.winning_trades}}};
}

Event config_updated(std::string_view trading_mode, bool trading_enabled, double buy_amount_sol, std::int64_t now_ms) {
    return {"config-updated", Json{{"buy_amount_sol", core::json_number(buy_amount_sol)},
                                   {"timestamp", now_ms},
                                   {"trading_enabled", trading_enabled},
                                   {"trading_mode", std::string(trading_mode)}}};
}

}  // namespace vexarin::events
