// The live record a token starts from before anything is known of its
// trades: identity and links from its metadata row, every figure zero, every
// optional figure absent, and fixed placeholder texts.
#pragma once

#include <string>

#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

// Placeholders: "$0.00" for price, volume, market cap and liquidity, "0%"
// for the 24 h change, "0" for the transaction count, "SAFE" for the zone
// and "0s" for the two ages. They are fixed texts, not what the formatters
// would write for zero.
model::LiveTokenData create_default_live_token_data(const std::string& mint,
                                                       const model::TokenMetadata& metadata);

}  // namespace vexarin::cache
