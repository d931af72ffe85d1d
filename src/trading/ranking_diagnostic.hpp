// The scan's candle diagnostic for its top-scored token: reads the token's
// metadata and stored trades, as a health check of the data the strategies
// read. Candles built from them would be discarded, so none are; the only
// visible results are two warnings, "Config lock timeout in candle
// logger" (the configuration stayed locked for 50 ms) and "Failed to log
// candles for {mint8}: {e}" (the trades could not be read).
#pragma once

#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"
#include "trading/buy_signal.hpp"

namespace vexarin::trading {

core::Task<void> log_all_candles_with_indicators(runtime::PoolPtr pool, SharedConfig config,
                                                 model::LiveTokenData token, core::Clock& clock);

}  // namespace vexarin::trading
