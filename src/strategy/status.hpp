// The strategy switch: one process-wide flag that the front end turns on and
// off, and the status record that reports it.
#pragma once

#include <atomic>

#include "core/json_fwd.hpp"

namespace vexarin::strategy {

// STRATEGY_ENABLED: true at every start; never saved. Stored and loaded
// sequentially consistent.
std::atomic<bool>& strategy_enabled();

// {"architecture":"event_driven","enabled":<flag>,"system":"modern_trading_system","version":"2.0"},
// members in that order.
core::OrderedJson get_status();

}  // namespace vexarin::strategy
