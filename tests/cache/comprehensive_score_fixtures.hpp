// Small trade lists for the score tests, described by their shape.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache::score_fixtures {

inline constexpr std::int64_t NOW = 1'700'000'000'000;
inline const std::string MINT = "AbCdEfGhJkLmNpQrStUvWxYz123456789abcdefpump";

struct TokenShape {
    int buys = 1;
    double buy_sol = 1.0;
    int sells = 0;
    double sell_sol = 1.0;
    int wallets = 0;            // 0: every trade its own wallet; else the trades cycle over this many
    std::int64_t age_ms = 0;    // now − oldest trade
    std::int64_t idle_ms = 0;   // now − newest trade (a single trade sits here)
    double oldest_price = 1.0;  // every trade but the newest
    double newest_price = 1.0;
    std::string buy_type = "buy";
};

inline model::RawTransaction raw_trade(std::string wallet, std::string type, double tokens, double sol,
                                          double price, std::int64_t ts) {
    model::RawTransaction t;
    t.mint = MINT;
    t.trader_public_key = std::move(wallet);
    t.tx_type = std::move(type);
    t.token_amount = tokens;
    t.sol_amount = sol;
    t.price = price;
    t.timestamp = ts;
    t.timestamp_ms = ts;
    return t;
}

// Newest first, as the store returns them: the buys are the newest trades,
// the sells the oldest; times evenly spread from now − idle to now − age.
inline std::vector<model::RawTransaction> make_trades(const TokenShape& s) {
    const int n = s.buys + s.sells;
    std::vector<model::RawTransaction> out;
    out.reserve(static_cast<std::size_t>(n));
    const std::int64_t newest = NOW - s.idle_ms;
    const std::int64_t oldest = NOW - s.age_ms;
    for (int i = 0; i < n; ++i) {
        const std::int64_t ts = n == 1 ? newest : newest - (newest - oldest) * i / (n - 1);
        const bool buy = i < s.buys;
        const int wallet = s.wallets == 0 ? i : i % s.wallets;
        out.push_back(raw_trade(fmt::format("wallet{:04}", wallet), buy ? s.buy_type : "sell",
                                1000.0 + i, buy ? s.buy_sol : s.sell_sol,
                                i == 0 ? s.newest_price : s.oldest_price, ts));
    }
    return out;
}

}  // namespace vexarin::cache::score_fixtures
