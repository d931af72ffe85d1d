// Whether the active strategy can buy at all with the stored data mode, and
// what would let it: a strategy declares what its entry decides on
// (entry_needs.hpp), the global settings say whether
// candles are built ("timeframe" mode) or not ("live" mode). The Trading view
// shows the answer beside its auto-trading switch, so a user whose strategy
// can never enter is told what to change.
//
//   EntryReadiness ready = entry_readiness(configuration);
//   if (!ready.can_enter) ...  // ready.missing == "candles"
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "model/trading_config.hpp"

namespace vexarin::core {
struct RecordShape;
}

namespace vexarin::strategy {

struct EntryReadiness {
    std::string strategy;  // the active strategy's name, as stored
    model::TimeframeMode timeframe_mode = model::TimeframeMode::live;
    bool can_enter = true;
    // What keeps the active strategy from entering: "candles" (its entry
    // decides on candles and the data mode builds none) or "strategy" (no
    // strategy of the configuration carries the active name, or a set of
    // parameters is refused, which stops the whole registration); empty
    // when it can enter.
    std::optional<std::string> missing;
    // The configured strategies that can enter with this data mode, in
    // ascending order of their names.
    std::vector<std::string> ready_strategies;
    // The one of them to offer first: "score" (entries on the composite score
    // alone) when it is ready, else the first ready one; empty when none is.
    std::optional<std::string> suggested_strategy;

    bool operator==(const EntryReadiness&) const = default;
};

// Builds the configuration's strategies as the trading system's start would
// and asks them. Reads nothing, keeps nothing, logs nothing.
EntryReadiness entry_readiness(const model::TradingConfiguration& configuration);

void to_json(core::Json& j, const EntryReadiness& readiness);
void to_json(core::OrderedJson& j, const EntryReadiness& readiness);

// The field list's shape, for the description of the records the page reads.
const core::RecordShape& entry_readiness_shape();

}  // namespace vexarin::strategy
