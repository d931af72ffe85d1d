// The holdings fee tier: the platform fee of a real swap falls as the wallet's
// holding of the product token rises. A pure function of the holding (whole
// tokens of a 1,000,000,000 supply); nothing is stored.
//
//   holding ≥ 2.5 % → 50 bps, ≥ 2 % → 60, ≥ 1.5 % → 70, ≥ 1 % → 80, ≥ 0.5 % → 90, else 100
//
//   auto fee = fees::get_fee_info_with_logs(holding, "BUY");   // prints the report
//   order.referral_fee_bps = fee.fee_bps;
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vexarin::fees {

inline constexpr double PRODUCT_TOKEN_SUPPLY = 1e9;

struct HoldingsFeeInfo {
    std::uint64_t holdings = 0;       // whole product tokens
    double holding_percentage = 0.0;  // of the total supply
    std::uint64_t fee_bps = 100;
    double fee_percentage = 1.0;  // fee_bps / 100
};

// The tier alone, nothing printed.
HoldingsFeeInfo fee_info(std::uint64_t holdings);

// The tier, with its framed report on standard output headed by the
// operation in upper case ("BUY", "SELL").
HoldingsFeeInfo get_fee_info_with_logs(std::uint64_t holdings, std::string_view operation);

// Digits in groups of three joined by ",": 25000000 → "25,000,000".
std::string format_tokens(std::uint64_t amount);

// The holding a balance answer carries: its "vexarin_tokens" when that is an
// unsigned integer, else 0 (missing, negative, fractional, not a number).
std::uint64_t holding_of_balance(const core::Json& balance);

// {fee_bps, fee_percentage, holding_percentage, user_tokens}, keys sorted.
core::Json fee_reply(const HoldingsFeeInfo& info);

}  // namespace vexarin::fees
