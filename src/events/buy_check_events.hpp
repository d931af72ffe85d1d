// The buy engine refused a buy on the wallet's balance (keys in byte order, a
// number that is not finite null, `timestamp` Unix milliseconds):
//
//   insufficient-balance-error  {available_balance, message, required_balance, timestamp,
//                                token_mint, token_symbol, trade_amount}
//                               {error, message, timestamp, trade_amount}
//                               (the balance could not be read at all)
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"

namespace vexarin::events {

// The wallet holds less than the buy and its buffer need.
Event insufficient_balance(double available, double required, std::string_view message, std::string_view token_mint,
                           std::string_view token_symbol, double trade_amount, std::int64_t now_ms);

// The balance could not be read; `error` is the reader's text.
Event balance_unverified(std::string_view error, double trade_amount, std::int64_t now_ms);

}  // namespace vexarin::events
