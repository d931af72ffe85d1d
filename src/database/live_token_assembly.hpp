// Starting model::LiveTokenData records built from stored token metadata: identity
// and social links from tokens_metadata, the caller's SOL/USD price, and
// fixed starting values with their display texts for every statistic. No
// trade is read to compute anything; the token cache fills the figures in.
//
// The two operations give slightly different starting records (the list
// form says "$0" where the single form says "0", carries zero 1-minute and
// all-time counts, and has no buy/sell ratio, behaviour or MACD score);
// callers receive each form as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database {

// The record of one mint; nullopt when the mint has no metadata row. A
// missing symbol, name or image reads "UNK", "Unknown" and "". Both
// transaction times are derived from now: last = now, first = now - 24 h.
core::Result<std::optional<model::LiveTokenData>> get_live_token_data_by_mint(Database& db, std::string_view mint,
                                                                       std::optional<double> sol_usd_price);

// One record per token with metadata and at least one trade in the last
// 24 hours (a trade exactly 24 h old counts), newest metadata fetch first;
// both transaction times of each record are the moment it was built.
core::Result<std::vector<model::LiveTokenData>> get_live_tokens_data_with_sol_price(Database& db,
                                                                             std::optional<double> sol_usd_price);

// The same two operations at a fixed "now" (Unix ms) instead of the clock.
core::Result<std::optional<model::LiveTokenData>> get_live_token_data_by_mint_at(Database& db, std::string_view mint,
                                                                          std::optional<double> sol_usd_price,
                                                                          std::int64_t now_ms);
core::Result<std::vector<model::LiveTokenData>> get_live_tokens_data_with_sol_price_at(Database& db,
                                                                                std::optional<double> sol_usd_price,
                                                                                std::int64_t now_ms);

}  // namespace vexarin::database
