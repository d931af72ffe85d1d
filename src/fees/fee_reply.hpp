// The reply of a command that answers with a fee breakdown: the breakdown's
// keys in field order, then where its fees come from, so that the page never
// shows a figure taken from the user's settings as one measured on the
// network:
//
//   {…TradeFeesBreakdown…, "fee_source": "settings", "measured_at": null}
//   {…TradeFeesBreakdown…, "fee_source": "simulation", "measured_at": 1765800000000}
//
// "settings": the priority and network fees are the user's fee settings (an
// estimate). "simulation": they come from a swap simulated on the network,
// `measured_at` (Unix milliseconds) being when its answer came in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "fees/trade_fees.hpp"

namespace vexarin::fees {

enum class FeeSource { settings, simulation };

std::string_view fee_source_text(FeeSource source);

// A breakdown with where its fees came from.
struct SourcedFees {
    TradeFeesBreakdown breakdown;
    FeeSource source = FeeSource::settings;
    std::optional<std::int64_t> measured_at;  // set for FeeSource::simulation

    static SourcedFees from_settings(const TradeFeesBreakdown& breakdown) { return {breakdown, FeeSource::settings, {}}; }
};

core::OrderedJson fee_breakdown_reply(const SourcedFees& fees);

}  // namespace vexarin::fees
