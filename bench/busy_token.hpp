// The trades of a busy token as the benchmarks of the token cache build them
// (80 to 400 wallets, two buys for each sell, a wandering price, one trade
// every 5 s), and a stored trade as the trade-window read hands it over.
#pragma once

#include <cstdint>
#include <string>

#include "database/trade_windows.hpp"
#include "model/token_records.hpp"

namespace vexarin::bench {

// Trade `k` of a token; `price` carries the price from one trade to the next.
inline model::RawTransaction busy_trade(const std::string& mint, int token, int k, int wallets, double& price,
                                        std::int64_t timestamp) {
    model::RawTransaction t;
    t.signature = "busy-" + std::to_string(token) + "-" + std::to_string(k) + "-5VERv8NMvzbJMEkV8xnrLkEaWRtSz";
    t.mint = mint;
    t.trader_public_key = "Trader" + std::to_string((k * 7 + token) % wallets) + "x9Lm2Qp7Rs4Tv8WyZa3Bc5De6Fg7Hj";
    t.tx_type = k % 3 == 2 ? "sell" : "buy";
    price *= k % 3 == 2 ? 0.995 : 1.004;
    t.price = price;
    t.token_amount = 35'000.0 + 1'000.0 * (k % 11);
    t.sol_amount = 0.05 + 0.01 * (k % 13);
    t.v_tokens_in_bonding_curve = 1.073e9 - 1e3 * k;
    t.v_sol_in_bonding_curve = 30.0 + 0.001 * k;
    t.market_cap_sol = price * 1e9;
    t.pool = "pump";
    t.timestamp = timestamp;
    t.timestamp_ms = timestamp;
    return t;
}

inline database::StoredTradeView stored_view(const model::RawTransaction& t) {
    database::StoredTradeView view;
    view.signature = t.signature;
    view.trader_public_key = t.trader_public_key;
    view.tx_type = t.tx_type;
    view.token_amount = t.token_amount;
    view.sol_amount = t.sol_amount;
    view.v_tokens_in_bonding_curve = t.v_tokens_in_bonding_curve;
    view.v_sol_in_bonding_curve = t.v_sol_in_bonding_curve;
    view.price = t.price;
    view.market_cap_sol = t.market_cap_sol;
    view.timestamp = t.timestamp;
    view.comprehensive_score = t.comprehensive_score;
    return view;
}

}  // namespace vexarin::bench
