// The picture of a token's candles and indicators that a trade keeps from the
// moment it opened (under "debug" of its buy snapshot) and closed (under
// "debug" of its sell snapshot), so that a decision can be examined later.
//
//   {"indicators": {"bollinger_bands": {"total", "values": [band…]},
//                   "macd": {"signal_name", "values": [{"histogram","macd","signal"}]},
//                   "obv": {"ma_obv", "values": [obv]},
//                   "rsi": {"total", "values": [rsi…]}},
//    "ohlcv": [{"close","high","index","low","open","timestamp","volume"}…],
//    "total": candles}
//
// Of each history it takes the last two candles and RSI values and the two
// band entries before the last one; without a history it falls back to the
// token's current values (counts then stay 0). Every "total" is the full
// length of its history. Floats that are not finite are written as null.
// Keys in byte order.
#pragma once

#include <optional>

#include "core/json_fwd.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::strategy {

// Never fails, changes nothing.
core::Json create_debug_snapshot(const model::LiveTokenData& token);

// {"lower","middle","upper"} of a band triple (lower, middle, upper); absent without one.
std::optional<core::Json> bollinger_band_object(const std::optional<model::BollingerEntry>& band);

}  // namespace vexarin::strategy
