// Pieces of the sell snapshot that a closing trade stores in `sell_snapshot`:
// what the token cache knew about the token at the moment of the sale. The
// snapshot documents are Json values (keys in byte order at every level,
// non-finite numbers null), stored as compact text.
#pragma once

#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database {

// The 25-key token object (`mem_cache_data`): scores, prices, volumes and
// flow figures of the cached token; market_cap and price repeat
// current_market_cap and current_price.
core::Json token_cache_data_object(const model::LiveTokenData& token);

// The same, or null when the token is not cached.
core::Json token_cache_data_or_null(const std::optional<model::LiveTokenData>& token);

// The category a close reason falls in, for the close summary and the
// snapshot's trade summary; case-sensitive, first match wins:
// "STOP LOSS", "TAKE PROFIT", "TRAILING STOP", "MANUAL", "AUTOMATED", "OTHER".
std::string_view closure_category(std::string_view close_reason);

}  // namespace vexarin::database
