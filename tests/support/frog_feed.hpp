// One made-up token as the feed sends it: its creation and a run of trades
// with a climbing price, for the tests that drive the whole feed road.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace vexarin::testing::frog {

inline constexpr const char* kMint = "FrogWifH4tq1n2UuQ6mXw3Lx5bR7cV9dZpAsEkTyPump";
inline constexpr const char* kDeveloper = "DevWa11et9xYzQ3mN8pR2sT5uV7wX4yZ6aB1cD3eF5g";

// The creation at timestamp_secs: the developer's first buy and the URI of
// the metadata document.
inline std::string creation(std::int64_t timestamp_secs, const std::string& uri) {
    return core::dump_json(core::Json{{"txType", "create"},
                                      {"mint", kMint},
                                      {"signature", "FrogCreateSig"},
                                      {"traderPublicKey", kDeveloper},
                                      {"initialBuy", 35'000'000},
                                      {"price", 2.8e-8},
                                      {"supply", 1'000'000'000},
                                      {"marketCapSol", 28.0},
                                      {"timestamp", timestamp_secs},
                                      {"vTokensInBondingCurve", 1'073'000'000},
                                      {"vSolInBondingCurve", 30},
                                      {"pool", "pump"},
                                      {"uri", uri}});
}

// The price of trade i: 2 % above the creation price per trade.
inline double trade_price(int i) { return 2.8e-8 * (1.0 + 0.02 * i); }

// Trade i at timestamp_secs: three buys to each sell, from `wallets` traders,
// for sol_amount SOL.
inline std::string trade(int i, std::int64_t timestamp_secs, int wallets, double sol_amount) {
    return core::dump_json(core::Json{{"txType", i % 4 == 3 ? "sell" : "buy"},
                                      {"mint", kMint},
                                      {"signature", "FrogTradeSig" + std::to_string(i)},
                                      {"traderPublicKey", "Trader" + std::to_string(i % wallets) + "x9Lm2Qp7Rs4Tv"},
                                      {"tokenAmount", 100'000.0 + 1'000.0 * i},
                                      {"solAmount", sol_amount},
                                      {"price", trade_price(i)},
                                      {"marketCapSol", trade_price(i) * 1e9},
                                      {"vTokensInBondingCurve", 1.073e9 - 1e5 * i},
                                      {"vSolInBondingCurve", 30.0 + 0.1 * i},
                                      {"pool", "pump"},
                                      {"timestamp", timestamp_secs}});
}

}  // namespace vexarin::testing::frog
