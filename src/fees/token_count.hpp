// How many tokens a SOL amount buys at a price, in the exact decimal: the
// fee calculators and the swap-quote fee commands turn "sell this much SOL
// worth" into the token count a sale is priced for.
//
//   auto tokens = fees::tokens_for_sol(1.0, 0.001);   // 1000
//   if (!tokens) ...                                   // TOKEN_COUNT_OUT_OF_RANGE
//
// The quotient is rounded to TOKEN_COUNT_PLACES decimal places with ties to
// even, as a token count never needs more and a float would carry noise
// beyond them.
#pragma once

#include <string_view>

#include "core/precise_decimal.hpp"
#include "core/result.hpp"

namespace vexarin::fees {

inline constexpr int TOKEN_COUNT_PLACES = 9;

// The answer when the quotient lies beyond the decimal range (about 7.9e28):
// no count of that size is a real position, and 0 would price it as nothing.
inline constexpr std::string_view TOKEN_COUNT_OUT_OF_RANGE = "Token amount out of range for this price";

// `value` rounded to `places` decimal places (0..28), ties to even; a value
// with no more places is returned unchanged.
core::PreciseDecimal round_to_places(const core::PreciseDecimal& value, int places);

// sol_amount ÷ token_price in the exact decimal, rounded as above, as a
// float. A sol_amount without a decimal form (not finite, beyond the range)
// counts as 0, a token_price without one as 1; a zero price gives 0 tokens.
// Error: TOKEN_COUNT_OUT_OF_RANGE.
core::Result<double> tokens_for_sol(double sol_amount, double token_price);

}  // namespace vexarin::fees
