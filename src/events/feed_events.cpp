/*
 * Turns feed trades, a developer's trade, a rug-pull finding and the feed connection's state into
 * named JSON payloads. The transaction update is sent from here through emit_checked, and when it
 * starts from a trade its payload is built only after the hub reports a listener. The other events
 * are returned to the caller, which has to send them. Nothing is kept between calls.
 */
#include "events/feed_events.hpp"

#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::events {
namespace {

// Shared by the listener check and the send, so that both speak of the same event.
constexpr std::string_view kTransactionUpdate = "transaction-update";

}  // namespace

core::Json transaction_update_payload(const model::RawTransaction& trade) {
    return core::Json{
        {"mint", trade.mint},
        {"signature", trade.signature},
        {"trader_public_key", trade.trader_public_key},
        {"tx_type", trade.tx_type},
        {"price", core::json_number(trade.price)},
        {"token_amount", core::json_number(trade.token_amount)},
        {"sol_amount", core::json_number(trade.sol_amount)},
        {"market_cap_sol", core::json_number(trade.market_cap_sol)},
        {"timestamp", trade.timestamp},
        {"timestamp_ms", trade.timestamp_ms},
        {"token_amount_formatted", trade.token_amount_formatted},
        {"sol_amount_formatted", trade.sol_amount_formatted},
        {"price_formatted", trade.price_formatted},
        {"time_formatted", trade.time_formatted},
        {"comprehensive_score", core::json_number(trade.comprehensive_score)},
        {"rsi_value", core::json_number(trade.rsi_value)},
    };
}

core::Status emit_transaction_update(const shell::AppHandle& app, const core::Json& payload) {
    return emit_checked(app, kTransactionUpdate, payload, "Failed to emit transaction update: ");
}

core::Status emit_transaction_update(const shell::AppHandle& app, const model::RawTransaction& trade) {
    // Success can also mean that nothing was sent: without a hub or a listener the payload is not
    // even built. The hub is tested for null first because the second test dereferences it.
    if (!app.event_hub() || !app.event_hub()->listened(kTransactionUpdate)) return core::Status::success();
    return emit_transaction_update(app, transaction_update_payload(trade));
}

// The action is the trade's own tx_type and token_amount is the size of this one trade. The
// holding after it is the caller's figure and is not worked out here.
core::Json dev_action_payload(const model::RawTransaction& trade, const std::string& dev_address,
                              double new_holding) {
    return core::Json{
        {"mint", trade.mint},
        {"dev_address", dev_address},
        {"action", trade.tx_type},
        {"token_amount", core::json_number(trade.token_amount)},
        {"new_dev_holding", core::json_number(new_holding)},
        {"price", core::json_number(trade.price)},
        {"sol_amount", core::json_number(trade.sol_amount)},
        {"timestamp", trade.timestamp},
        {"signature", trade.signature},
    };
}

Event dev_action(const model::RawTransaction& trade, const std::string& dev_address, double new_holding) {
    return {"dev_action", dev_action_payload(trade, dev_address, new_holding)};
}

Event rug_pull_detected(const RugPullFinding& f) {
    // The finding holds only string views, so the texts are copied and the event does not depend
    // on the buffers behind them.
    return {"rug-pull-detected", core::Json{
                                     {"mint", std::string(f.mint)},
                                     {"symbol", std::string(f.symbol)},
                                     {"type", std::string(f.type)},
                                     {"drop_percentage", f.price_drop},
                                     {"max_price", f.max_price},
                                     {"current_price", f.current_price},
                                     {"timestamp", f.detected_at},
                                 }};
}

Event feed_connection_status(std::string_view state, std::optional<long long> retry_in_ms) {
    // Both branches are wrapped in Json because a conditional expression needs one common type.
    // The test is for presence, so a wait of 0 ms is sent as 0 and not as null.
    return {"feed-connection-status",
            core::Json{{"retry_in_ms", retry_in_ms ? core::Json(*retry_in_ms) : core::Json(nullptr)},
                       {"state", std::string(state)}}};
}

}  // namespace vexarin::events
