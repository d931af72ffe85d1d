// A trade's status and mode as the agent decides on them. The texts are what
// the rows of `trades` and the page exchange: the trade record carries them
// exactly as stored or sent, so answers and events write back what was read,
// and every decision reads them through these enumerations, never by text.
//
//   if (model::trade_status_of(trade) == model::TradeStatus::closed) ...
//   if (model::is_open(model::trade_status_of(trade))) ...   // "open" or "partial"
//   const bool real = model::trade_mode_of(trade) == model::TradeMode::real;
//
// Reading a text is exact (case and white space count). A text that names no
// status or mode reads as `unknown`: it is never taken for a valid value, is
// neither open nor closed nor of any mode, and has no text of its own.
#pragma once

#include <optional>
#include <string_view>

namespace vexarin::model {

struct TradeRecord;

// The texts beside those of model/trade_record.hpp: the older closed status
// and the two modes.
inline constexpr std::string_view TRADE_STATUS_STEMPS = "stemps";
inline constexpr std::string_view TRADE_MODE_SIMULATION = "simulation";
inline constexpr std::string_view TRADE_MODE_REAL = "real";

enum class TradeStatus {
    open,     // "open"
    partial,  // "partial": some take-profit steps sold, tokens remain
    closed,   // "closed"
    stemps,   // "stemps": an older closed text that some reads still count as closed
    unknown,  // any other text
};

enum class TradeMode {
    simulation,  // "simulation"
    real,        // "real"
    unknown,     // any other text, other letter cases included
};

TradeStatus trade_status_from_text(std::string_view text);
TradeMode trade_mode_from_text(std::string_view text);

// The stored text; none for `unknown`.
std::optional<std::string_view> trade_status_text(TradeStatus status);
std::optional<std::string_view> trade_mode_text(TradeMode mode);

// "open" or "partial": the trade still holds tokens. `unknown` is not open.
constexpr bool is_open(TradeStatus status) { return status == TradeStatus::open || status == TradeStatus::partial; }

// "closed" or "stemps", for the reads that count both as closed. `unknown`
// is not closed.
constexpr bool counts_as_closed(TradeStatus status) {
    return status == TradeStatus::closed || status == TradeStatus::stemps;
}

TradeStatus trade_status_of(const TradeRecord& trade);
TradeMode trade_mode_of(const TradeRecord& trade);

// Whether the trade is of `mode`. An unknown mode, the trade's or the one
// asked for, matches nothing: such a trade counts for no mode.
bool is_of_mode(const TradeRecord& trade, TradeMode mode);

}  // namespace vexarin::model
