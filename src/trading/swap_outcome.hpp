// What the buy execution reads from a swap's answer: what the service's
// refusal code (swap::RealBuyOutcome::refusal_code) means, and the fee a buy
// paid.
//
//   if (outcome.refusal_code && wallet_lacks_sol(*outcome.refusal_code)) ...
//   if (auto fee = buy_fee_sol(result)) trade.total_fees_sol = *fee;
#pragma once

#include <cstdint>
#include <optional>

#include "core/json_fwd.hpp"

namespace vexarin::trading {

// Codes 1 and 2: the wallet does not hold the SOL the swap needs.
bool wallet_lacks_sol(std::uint32_t code);

// The fee of a buy, in SOL, from its result: the fee reading every swap
// result shares (fees::extract_fees_from_swap_result): a simulation's
// calculated_values.helius_fee_sol, else the SOL the swap did not use, else
// the service's fee rate on the swap's SOL side, else the assumed swap fee
// when an execution is there; nothing without an execution.
std::optional<double> buy_fee_sol(const core::Json& result);

}  // namespace vexarin::trading
