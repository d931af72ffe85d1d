// The events that tell the page one trade changed (keys in byte order,
// non-finite numbers and absent values null, `timestamp` Unix milliseconds):
//
//   closed-trade          the closed trade with its fees and net result
//                         (28 keys); changePct and maxChangePct are the
//                         final ones when the close stored them, and
//                         token_image_url falls back to the trade's image
//   trade-update          a trade still open or partly sold (28 keys): the
//                         fees booked so far (total_fees_sol), the steps' SOL
//                         (total_sold_sol) and the tokens bought and held
//                         (original_ and remaining_token_amount), why its
//                         sale cannot go (saleBlocked in plain words, and
//                         saleBlockedDetail the failure's own text; null
//                         while it can), no net or
//                         effective-price keys, the live changePct and
//                         maxChangePct, token_image_url is the image
//   trade_state_changed   {mint, new_status, old_status, pnl, timestamp, trade_id}
//   trade-closure-update  {action: "reset_closed_pagination",
//                          event_type: "trade_closed", timestamp}
//
// Every key is always present: the page tells "none" from "missing" by null.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "events/event.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {

Event closed_trade(const model::TradeRecord& trade, std::int64_t now_ms);

Event trade_update(const model::TradeRecord& trade, std::int64_t now_ms);

Event trade_state_changed(std::string_view trade_id, std::string_view mint, std::string_view old_status,
                          std::string_view new_status, std::optional<double> pnl, std::int64_t now_ms);

// The closed-trades list goes back to its first page.
Event trade_closure_update(std::int64_t now_ms);

}  // namespace vexarin::events
