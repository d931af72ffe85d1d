// A generated history of feed trades shaped like a day of the live feed, the
// same for the same seed: per token a bundle of early buys by a handful of
// wallets, then trades from a few hundred wallets along a random price walk,
// most of them with a score. For tests and benchmarks of the optimiser.
//
//   History h = seeded_history({.tokens = 1000, .trades_per_token = 2000, .seed = 7});
#pragma once

#include <cstdint>
#include <functional>

#include "backtest/history.hpp"

namespace vexarin::backtest {

struct SeededFeed {
    std::uint32_t tokens = 1000;
    std::uint32_t trades_per_token = 2000;
    std::uint64_t seed = 1;
};

// The rows, in mint then time order, as the store would hand them over.
void seeded_feed_trades(const SeededFeed& feed, const std::function<void(const database::FeedTradeCells&)>& visit);
History seeded_history(const SeededFeed& feed);

}  // namespace vexarin::backtest
