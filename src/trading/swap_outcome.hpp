// What the buy execution reads from a swap's answer: the service's refusal
// code in an error text, and the fee a buy paid.
//
//   if (auto code = swap_error_code(error); code && wallet_lacks_sol(*code)) ...
//   if (auto fee = buy_fee_sol(result)) trade.total_fees_sol = *fee;
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"

namespace vexarin::trading {

// The code of a refusal the swap service sent, from an error text that
// begins "JUPITER_ERROR_{code}" followed by ':' or the end: the code is read
// whole as a decimal number, so "JUPITER_ERROR_12: …" is 12, never 1. A text
// that does not begin so (the prefix elsewhere in the text, no digits, a
// number beyond 32 bits) has no code.
std::optional<std::uint32_t> swap_error_code(std::string_view error_text);

// Codes 1 and 2: the wallet does not hold the SOL the swap needs.
bool wallet_lacks_sol(std::uint32_t code);

// The fee of a buy, in SOL, from its result: the fee reading every swap
// result shares (fees::extract_fees_from_swap_result): a simulation's
// calculated_values.helius_fee_sol, else the SOL the swap did not use, else
// the service's fee rate on the swap's SOL side, else the assumed swap fee
// when an execution is there; nothing without an execution.
std::optional<double> buy_fee_sol(const core::Json& result);

}  // namespace vexarin::trading
