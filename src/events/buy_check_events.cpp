/*
 * Builds the two payloads of a buy refused over the wallet's balance. Both go out under one event
 * name, so a listener tells them apart by their keys: `error` is only in the unverified form,
 * `available_balance` and `required_balance` only in the other. The balances are not compared
 * here; the caller has already decided.
 */
#include "events/buy_check_events.hpp"

#include <string>

namespace vexarin::events {

namespace {
constexpr std::string_view kName = "insufficient-balance-error";
}

Event insufficient_balance(double available, double required, std::string_view message, std::string_view token_mint,
                           std::string_view token_symbol, double trade_amount, std::int64_t now_ms) {
    return {kName, core::Json{{"available_balance", core::json_number(available)},
                              {"message", std::string(message)},
                              {"required_balance", core::json_number(required)},
                              {"timestamp", now_ms},
                              {"token_mint", std::string(token_mint)},
                              {"token_symbol", std::string(token_symbol)},
                              {"trade_amount", core::json_number(trade_amount)}}};
}

Event balance_unverified(std::string_view error, double trade_amount, std::int64_t now_ms) {
    // The message is fixed, and the reader's own text goes under `error`.
    return {kName, core::Json{{"error", std::string(error)},
                              {"message", "Could not verify wallet balance. Trading blocked for safety."},
                              {"timestamp", now_ms},
                              {"trade_amount", core::json_number(trade_amount)}}};
}

}  // namespace vexarin::events
