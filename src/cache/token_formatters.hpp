// The short display texts of a token's live record: price, money amounts,
// age and transaction count. Plain fixed-point numbers (no exponent, no
// thousands separator), rounded to nearest.
#pragma once

#include <cstdint>
#include <string>

namespace vexarin::cache {

// "$" and 4 decimals from 1 up, 6 decimals from 0.0001 up, else 8 decimals
// (zero and negative prices too): $1.2345, $0.500000, $0.00009000.
std::string format_price(double price);

// One rule, three names: "$2.5M" from 1,000,000, "$1.5K" from 1,000, else
// "$999" without decimals. The unit is chosen before rounding, so 999,999
// is "$1000.0K".
std::string format_volume(double amount);
std::string format_market_cap(double amount);
std::string format_liquidity(double amount);

// Age of a token created at `created_ms`: whole minutes and "m" below an
// hour (negative for a future time), then hours ("1.5h") below a day, then
// days ("1.5d"), both from the whole minutes with one decimal. Measured from
// now_millis, or from `now_ms`.
std::string format_token_age(std::int64_t created_ms);
std::string format_token_age(std::int64_t created_ms, std::int64_t now_ms);

// "999", then thousands with one decimal: "1.5K", "2500.0K".
std::string format_transaction_count(std::int64_t count);

}  // namespace vexarin::cache
