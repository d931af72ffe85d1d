// A trade's status and mode, and a take-profit step's status, as the agent
// decides on them. The trade record carries these enumerations; their texts
// exist only where the agent meets the outside: the rows of `trades` (and the
// `steps_json` column), and the JSON the page exchanges.
//
//   if (trade.status == model::TradeStatus::closed) ...
//   if (model::is_open(trade.status)) ...            // "open" or "partial"
//   payload["mode"] = model::to_string(trade.mode);  // at an edge
//   auto mode = model::parse_trade_mode(text);       // an error for any other text
//
// Parsing a text is exact (case and white space count); a text that names no
// value is refused with "unknown variant `{text}`, expected one of `…`, `…`",
// and each edge passes that refusal on: no odd text is ever taken for a state.
#pragma once

#include <string_view>

#include <fmt/core.h>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::model {

enum class TradeStatus {
    open,     // "open"
    partial,  // "partial": some take-profit steps sold, tokens remain
    closed,   // "closed"
    stemps,   // "stemps": an older closed text that some reads still count as closed
};

enum class TradeMode {
    simulation,  // "simulation"
    real,        // "real"
};

enum class StepStatus {
    pending,    // "pending"
    executed,   // "executed"
    cancelled,  // "cancelled"
};

std::string_view to_string(TradeStatus status);
core::Result<TradeStatus> parse_trade_status(std::string_view text);

std::string_view to_string(TradeMode mode);
core::Result<TradeMode> parse_trade_mode(std::string_view text);

std::string_view to_string(StepStatus status);
core::Result<StepStatus> parse_step_status(std::string_view text);

// Whether a mode text (the trading configuration's, say) is exactly the text
// of `mode`; a text that names no mode names neither.
bool names_mode(std::string_view text, TradeMode mode);

// "open" or "partial": the trade still holds tokens.
constexpr bool is_open(TradeStatus status) { return status == TradeStatus::open || status == TradeStatus::partial; }

// "closed" or "stemps", for the reads that count both as closed.
constexpr bool counts_as_closed(TradeStatus status) {
    return status == TradeStatus::closed || status == TradeStatus::stemps;
}

// Written as their texts.
void to_json(core::Json& j, TradeStatus status);
void to_json(core::OrderedJson& j, TradeStatus status);
void to_json(core::Json& j, TradeMode mode);
void to_json(core::OrderedJson& j, TradeMode mode);
void to_json(core::Json& j, StepStatus status);
void to_json(core::OrderedJson& j, StepStatus status);

}  // namespace vexarin::model

// Log lines and messages show the texts.
namespace vexarin::model::detail {
template <typename E>
struct TextFormatter : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(E value, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(to_string(value), ctx);
    }
};
}  // namespace vexarin::model::detail

template <>
struct fmt::formatter<vexarin::model::TradeStatus>
    : vexarin::model::detail::TextFormatter<vexarin::model::TradeStatus> {};
template <>
struct fmt::formatter<vexarin::model::TradeMode>
    : vexarin::model::detail::TextFormatter<vexarin::model::TradeMode> {};
template <>
struct fmt::formatter<vexarin::model::StepStatus>
    : vexarin::model::detail::TextFormatter<vexarin::model::StepStatus> {};
