// The running configuration cache as the typed collaborator the trading, fee
// and settings services read it through (fees/trading_config_access.hpp).
//
//   services.config = strategy::config_cache_access(rt);
#pragma once

#include "fees/trading_config_access.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::strategy {

// fresh: get_fresh_trading_config on `rt`; stored_global: the database's
// global configuration through `rt`'s registered pool ("Database pool not
// available" without one); invalidate: invalidate_global_config_cache.
fees::TradingConfigAccessPtr config_cache_access(runtime::Runtime rt);

}  // namespace vexarin::strategy
