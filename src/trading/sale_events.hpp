// The sell engine's delivery of its two sale events ("trade-closed",
// "take-profit-executed"; events/sale_events.hpp shapes them).
#pragma once

#include "core/result.hpp"
#include "events/event.hpp"
#include "events/sale_events.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::trading {

using events::StepExecutedFigures;
using events::take_profit_executed_event;
using events::trade_closed_event;
using events::TradeClosedFigures;

// Emits through the trade neighbours; a delivery the framework reports by
// throwing comes back as a failure, so a seller never ends on it.
core::Status emit_sale_event(const trades::TradeNeighbours& n, const trades::AppHandlePtr& app,
                             events::Event event);

}  // namespace vexarin::trading
