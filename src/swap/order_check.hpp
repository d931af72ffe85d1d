// The swap the wallet signs is the swap it asked for. The service answers an
// order with a transaction for the wallet to sign; before the wallet signs,
// the answer must name the input mint, the output mint and the input amount
// that were asked. A buy spends exactly the SOL asked, a sale sells exactly
// the tokens asked (its callers cap that at what the trade and the wallet
// hold), never more.
//
//   if (auto same = swap::check_order_matches(*order, {input_mint, output_mint, amount}); !same) refuse;
//
// The error says which of the three differs: "the order's input mint is {x},
// not {asked}", "the order's output mint is {x}, not {asked}", "the order's
// input amount is {x}, not {asked}" ({x} as the service wrote it, cut to the
// length kept of outside text).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "swap/ultra_records.hpp"

namespace vexarin::swap {

struct AskedSwap {
    std::string_view input_mint;
    std::string_view output_mint;
    std::uint64_t in_amount = 0;  // base units of the input mint
};

core::Status check_order_matches(const JupiterOrderResponse& order, const AskedSwap& asked);

}  // namespace vexarin::swap
