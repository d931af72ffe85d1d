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
//
// A balance (a wallet's, a mode's starting one, the simulation's seed, one
// asked of the balance) must also fit what stores it:
//
//   if (auto refused = core::refused_balance("balance", sol)) co_return *refused;
//   → "Invalid balance: 1e308 SOL (it must be a number of SOL from 0 to 18446744073.709551615)"
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::core {

std::optional<Error> refused_amount(std::string_view name, double value);

// The books count a balance in lamports as an unsigned 64-bit number (the
// ledger's rows, the chain's own balances), so a balance is 0 to 2^64 − 1
// lamports: 18446744073.709551615 SOL. The ledger's exact decimal (96 bits)
// holds every such count, so this is the tighter bound of the two. The total
// SOL supply would be a figure of the day, not a limit of the storage; a
// balance beyond this one would be stored and then read back by every figure
// after it as no amount at all.
bool holdable_balance_sol(double sol);
inline constexpr std::string_view HOLDABLE_BALANCE_RULE = "it must be a number of SOL from 0 to 18446744073.709551615";

// Negative, not finite, or beyond holdable_balance_sol: "Invalid {name}: {value} SOL ({HOLDABLE_BALANCE_RULE})".
std::optional<Error> refused_balance(std::string_view name, double value);

}  // namespace vexarin::core
