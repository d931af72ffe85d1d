// An amount a caller hands in (SOL, tokens, a price, a balance to store) is
// a finite number of 0 or more, or it stands for nothing real: below 0 it
// turns fees and balances negative and makes every requirement "enough", NaN
// compares false both ways and slips past later tests, and an infinity
// becomes the largest count of base units. Refused where it enters, with the
// argument's name:
//
//   if (auto refused = core::refused_amount("amountSol", amount_sol)) co_return *refused;
//   → "Invalid amountSol: -1 (it must be a number, 0 or more)"
//
// Zero passes: whether nothing is a valid amount is the caller's to decide.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::core {

std::optional<Error> refused_amount(std::string_view name, double value);

}  // namespace vexarin::core
