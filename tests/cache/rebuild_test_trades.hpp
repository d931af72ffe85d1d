// Trades for the rebuild suites: a compact builder of RawTransaction values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/token_records.hpp"

namespace vexarin::cache::test {

// Turns short trade descriptions into full RawTransaction records, with make_trades calling
// make_trade for each entry and keeping the given order. The fields a TradeSpec lacks get fixed
// values, so market_cap_sol stays 30 whatever the price.
struct TradeSpec {
    std::int64_t at_ms = 0;
    double price = 0.0;
    std::string type = "buy";
    double sol = 1.0;
    std::string trader = "Trader1";
    double tokens = 1000.0;
};

inline model::RawTransaction make_trade(const TradeSpec& s, const std::string& mint = "MintRebuild1",
                                           const std::string& signature = "") {
    model::RawTransaction t;
    // Without an explicit signature, two trades of one trader at the same time would get the same
    // one.
    t.signature = signature.empty() ? "sig-" + std::to_string(s.at_ms) + "-" + s.trader : signature;
    t.mint = mint;
    t.trader_public_key = s.trader;
    t.tx_type = s.type;
    t.token_amount = s.tokens;
    t.sol_amount = s.sol;
    t.v_tokens_in_bonding_curve = 1'000'000'000.0;
    t.v_sol_in_bonding_curve = 30.0;
    t.price = s.price;
    t.market_cap_sol = 30.0;
    t.pool = "pump";
    t.timestamp = s.at_ms;
    t.timestamp_ms = s.at_ms;
    return t;
}

inline std::vector<model::RawTransaction> make_trades(const std::vector<TradeSpec>& specs) {
    std::vector<model::RawTransaction> out;
    out.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // Numbering by position keeps signatures distinct within a list even for identical specs;
        // separate lists repeat them.
        out.push_back(make_trade(specs[i], "MintRebuild1", "sig" + std::to_string(i)));
    }
    return out;
}

}  // namespace vexarin::cache::test
