/*
 * Generates artificial feed trades token by token and passes each to a visitor; seeded_history
 * uses a HistoryBuilder as that visitor. Every random value comes from one generator in a fixed
 * sequence, so adding, dropping or moving a single draw changes the rows that follow it.
 */
#include "backtest/seeded_history.hpp"

#include <cmath>
#include <random>
#include <string>

#include <fmt/format.h>

namespace vexarin::backtest {
namespace {

constexpr char kBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Uniform in [lo, hi) from the generator's bits alone, so that every standard
// library draws the same numbers.
double uniform(std::mt19937_64& rng, double lo, double hi) {
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly; scaling by 2^-53 gives a
    // fraction from 0 to just under 1.
    return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
}
// n must not be 0. The remainder favours low values very slightly, which is negligible for the
// small n used here.
std::uint64_t below(std::mt19937_64& rng, std::uint64_t n) { return rng() % n; }

}  // namespace

void seeded_feed_trades(const SeededFeed& feed, const std::function<void(const database::FeedTradeCells&)>& visit) {
    std::mt19937_64 rng(feed.seed);
    std::string mint, trader;
    for (std::uint32_t i = 0; i < feed.tokens; ++i) {
        // 44 characters like a mint address; the numbered head keeps mint order.
        mint = fmt::format("{:08d}", i);
        while (mint.size() < 44) mint += kBase58[below(rng, 58)];
        // Tokens start 41 seconds apart, so token 2 begins 82,000 ms after token 0.
        std::int64_t t = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 41'000;
        double price = 2.8e-8 * uniform(rng, 0.5, 1.5);
        const double curve = uniform(rng, 20.0, 80.0);
        const std::uint64_t wallets = 200 + below(rng, 200);
        // Between 3 and 12 wallets, one buy each. With gaps of at most 299 ms, 12 buys span at
        // most 11 * 299 = 3,289 ms, inside the default bundle window of 5,000 ms.
        const std::uint32_t bundle = 3 + static_cast<std::uint32_t>(below(rng, 10));
        for (std::uint32_t k = 0; k < feed.trades_per_token; ++k) {
            database::FeedTradeCells c;
            const bool in_bundle = k < bundle;
            bool buy = true;
            if (in_bundle) {
                trader = fmt::format("b{}", k);
                t += static_cast<std::int64_t>(below(rng, 300));
                c.sol_amount = uniform(rng, 0.5, 2.0);
            } else {
                // Now and then a bundle wallet sells out.
                const bool bundler = below(rng, 50) == 0;
                trader = bundler ? fmt::format("b{}", below(rng, bundle)) : fmt::format("w{}", below(rng, wallets));
                buy = !bundler && below(rng, 100) < 55;
                t += 100 + static_cast<std::int64_t>(below(rng, 2'900));
                c.sol_amount = uniform(rng, 0.005, 1.5);
            }
            // The walk leans with the side and the size.
            const double lean = (buy ? 1.0 : -1.0) * c.sol_amount * 0.01;
            // A buy of 1 SOL leans the price up by about 1 percent before the noise. Multiplying
            // by an exponential keeps the price above zero.
            price *= std::exp(lean + uniform(rng, -0.04, 0.04));
            c.mint = mint;
            c.trader_public_key = trader;
            c.tx_type = buy ? "buy" : "sell";
            c.v_sol_in_bonding_curve = curve + static_cast<double>(k) * 0.01;
            c.price = price;
            c.market_cap_sol = price * 1e9;
            c.timestamp = t;
            if (below(rng, 100) < 85) c.comprehensive_score = uniform(rng, 20.0, 90.0);
            visit(c);
        }
    }
}

History seeded_history(const SeededFeed& feed) {
    HistoryBuilder builder;
    seeded_feed_trades(feed, [&builder](const database::FeedTradeCells& c) { builder.add(c); });
    return std::move(builder).finish();
}

}  // namespace vexarin::backtest
