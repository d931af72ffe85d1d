// The user's three fee settings, kept inside the stored global trading
// configuration: the priority fee and the network fee a swap transaction is
// expected to cost, and the slippage allowance.
//
//   fees::TradingFees fees = co_await fees::get_trading_fees_config(find_pool);   // never fails
//   auto saved = co_await fees::save_trading_fees_config(services, fees);
//
// The front end's two commands (fee_commands.hpp):
//
//   get_trading_fees_config                 {priority_fee_sol, network_fee_sol, slippage_percentage}
//   save_trading_fees_config {config}       null
//
// Reading `config` (an object with all three keys, or an array of three
// numbers in field order) refuses in the router's usual words: "missing field
// `network_fee_sol`", "invalid type: string \"x\", expected f64", "invalid
// length 2, expected struct TradingFees with 3 elements", "invalid length 4,
// expected fewer elements in array", "invalid type: …, expected struct
// TradingFees"; read from text it also refuses "duplicate field `…`".
//
// A save refuses a fee that is not a finite number of 0 or more ("Invalid fee
// settings: priority_fee_sol must be a finite number ≥ 0") and a slippage
// that is not a number; a slippage outside 0..50 % is stored as the nearer
// limit. It writes the three values and nothing else of the stored row (the
// defaults carrying them when no row is stored), under the lock every change
// of the global settings takes, and then marks the cached trading
// configuration stale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/trading_config_access.hpp"

namespace vexarin::fees {

// The slippage range every fee operation works within, in percent.
inline constexpr double MIN_SLIPPAGE_PERCENTAGE = 0.0;
inline constexpr double MAX_SLIPPAGE_PERCENTAGE = 50.0;

struct TradingFees {
    double priority_fee_sol = 0.00005;  // SOL per swap transaction
    double network_fee_sol = 0.000005;  // SOL per swap transaction
    double slippage_percentage = 1.0;   // 1.0 means 1 %

    bool operator==(const TradingFees&) const = default;

    static core::Result<TradingFees> from_json(const core::Json& value);
    static core::Result<TradingFees> from_json_text(std::string_view text);
};

// In field order for an OrderedJson, byte order for a Json; not finite → null.
void to_json(core::Json& j, const TradingFees& fees);
void to_json(core::OrderedJson& j, const TradingFees& fees);

// What a save stores for `requested`: the fees unchanged, the slippage within
// MIN..MAX_SLIPPAGE_PERCENTAGE; or the refusal of the first unusable value.
core::Result<TradingFees> settled_trading_fees(const TradingFees& requested);

// The stored settings; the defaults when there is no pool (no application
// object, or its lock stayed busy), no stored row, or the read fails.
core::Task<TradingFees> get_trading_fees_config(database_pool::PoolLookup find_pool);

struct TradingFeesServices {
    database_pool::PoolLookup pool;  // the application object's pool
    // Its invalidate() marks the cached trading configuration stale; called
    // once after every successful save.
    TradingConfigAccessPtr trading_config;
};

// Errors: the refusals above, "Database not available" without a pool,
// "Failed to save config: {e}" when the write fails (nothing is stored then).
core::Task<core::Status> save_trading_fees_config(const TradingFeesServices& services, TradingFees config);

}  // namespace vexarin::fees
