// The figures of a real sale: read from what the swap service executed (or
// its transaction), a price that makes no sense taken from the token cache's,
// so that nothing infinite or undefined is ever stored or sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "trading/real_sale.hpp"

namespace vexarin::trading {

// An unsigned 64-bit decimal integer: an optional "+" and one or more digits,
// nothing else. Errors: "cannot parse integer from empty string", "invalid
// digit found in string", "number too large to fit in target type".
core::Result<std::uint64_t> parse_amount_text(std::string_view text);

// The five figures of a sale of `input_units` base units for `output_lamports`
// (10^decimals units a token). A sale of no tokens has an infinite (or
// undefined) price and a sale against nothing invested an undefined P&L %:
// they are given as they come out.
SellData sell_data_of(std::uint64_t input_units, std::uint64_t output_lamports, unsigned decimals, double invested_sol);

// The figures as they may be stored and sent: a sell price that is not a
// finite number above 0 becomes the cache's price (but tokens sold for no SOL
// keep their price of 0), a P&L % that is not finite
// becomes `cache_pnl_pct`, and anything still not finite 0.
SellData finite_sell_data(SellData data, double current_price, double cache_pnl_pct);

}  // namespace vexarin::trading
