// The events a stored feed trade and the rug-pull watch raise. Every payload
// is a JSON object with its keys in byte order; a number that is not finite
// is sent as null where noted.
//
//   transaction-update  the stored trade's sixteen fields
//   dev_action          {action, dev_address, mint, new_dev_holding, price, signature, sol_amount, timestamp, token_amount}
//   rug-pull-detected   {current_price, drop_percentage, max_price, mint, symbol, timestamp, type}
//   feed-connection-status {retry_in_ms, state}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "events/event.hpp"
#include "model/token_records.hpp"

namespace vexarin::events {

// The stored trade's sixteen fields (texts, numbers, both times in Unix ms,
// the four display texts, and comprehensive_score and rsi_value, null while
// absent or not finite).
core::Json transaction_update_payload(const model::RawTransaction& trade);

// Emits the object built above unchanged as "transaction-update". Error:
// "Failed to emit transaction update: {e}" with the framework's text; the
// feed goes on with its trade whatever this answers.
core::Status emit_transaction_update(const shell::AppHandle& app, const core::Json& payload);
// The same for the trade's payload, built only when a page or listener takes
// the event (the feed announces every stored trade; mostly nobody follows).
core::Status emit_transaction_update(const shell::AppHandle& app, const model::RawTransaction& trade);

// The token developer traded; `new_holding` is the developer's holding after
// the trade, `dev_address` as stored in the metadata row.
core::Json dev_action_payload(const model::RawTransaction& trade, const std::string& dev_address,
                              double new_holding);
Event dev_action(const model::RawTransaction& trade, const std::string& dev_address, double new_holding);

// What the rug-pull watch found for one token.
struct RugPullFinding {
    std::string_view mint;
    std::string_view symbol;
    std::string_view type;    // the kind of collapse, as the watch names it
    double price_drop = 0.0;  // percent, negative
    double max_price = 0.0;
    double current_price = 0.0;
    std::int64_t detected_at = 0;  // Unix ms
};

Event rug_pull_detected(const RugPullFinding& finding);

// The feed connection's state ("starting", "connecting", "connected",
// "reconnecting", "stopped") and, while reconnecting, the milliseconds until
// the next attempt (null otherwise). The get_feed_connection_status command
// answers the same object.
Event feed_connection_status(std::string_view state, std::optional<long long> retry_in_ms);

}  // namespace vexarin::events
