// The events of the settings page's maintenance and MACD commands.
//
//   global-cache-reset   {action: "clear_all_data", affected, timestamp}
//   trades-cleared       {count: 0, timestamp, trades: []}
//   macd-config-updated  {fast_period, signal_period, slow_period}
//
// "cache-cleared" after a wipe is the token cache's own (cache_events.hpp).
#pragma once

#include <cstdint>

#include "events/event.hpp"

namespace vexarin::events {

// Every stored trade, feed trade and token is gone (but open real trades and
// their tokens): the front end empties the views named in `affected`
// ("tokens", "trades", "transactions", "metadata", "stats").
Event global_cache_reset(std::int64_t now_ms);

// The trade lists are empty.
Event trades_cleared(std::int64_t now_ms);

// The MACD periods the token recalculation uses from now on.
Event macd_config_updated(std::uint64_t fast_period, std::uint64_t slow_period, std::uint64_t signal_period);

}  // namespace vexarin::events
