// The price monitor: when a token's cached price counts as moved, and the
// loop in virtual time — one recalculation per look however many prices
// moved, none while nothing moved, tokens not cached skipped, a failed
// recalculation not asked again for the same price, and the idle line at
// most once a minute.
#include "balances/price_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "balances/manager_test_support.hpp"
#include "core/log.hpp"

namespace vexarin::balances {
namespace {

using namespace std::chrono_literals;

struct Look {
    double price;
    std::int64_t at_ms;
    bool moved;
};

TEST(PriceWatch, APriceMovesWhenNewOldOrMoreThanOnePercentAway) {
    const std::vector<std::pair<const char*, std::vector<Look>>> cases = {
        {"first sight, then the same price", {{1.0, 0, true}, {1.0, 1'000, false}}},
        {"half a percent is no move, two percent either way is",
         {{1.0, 0, true}, {1.005, 1'000, false}, {1.02, 2'000, true}, {0.9996, 3'000, true}}},
        {"small steps are measured from the last counted price",
         {{1.0, 0, true}, {1.008, 1'000, false}, {1.016, 2'000, true}}},
        {"the same price again after six minutes",
         {{1.0, 0, true}, {1.0, 359'999, false}, {1.0, 360'000, true}, {1.0, 719'999, false}}},
        {"from a price of 0 every other price is a move, 0 again is none",
         {{0.0, 0, true}, {0.0, 1'000, false}, {0.5, 2'000, true}}},
    };
    for (const auto& [name, looks] : cases) {
        PriceWatch watch;
        for (std::size_t i = 0; i < looks.size(); ++i) {
            EXPECT_EQ(watch.moved("MintA", looks[i].price, looks[i].at_ms), looks[i].moved) << name << ", look " << i;
        }
    }
}

TEST(PriceWatch, EachMintHasItsOwnLastPrice) {
    PriceWatch watch;
    EXPECT_TRUE(watch.moved("MintA", 1.0, 0));
    EXPECT_TRUE(watch.moved("MintB", 1.0, 0));
    EXPECT_FALSE(watch.moved("MintA", 1.0, 10));
}

class PriceMonitorTest : public test::ManagerTest {
protected:
    void SetUp() override {
        store_->figures.trading_mode = "simulation";
        store_->figures.initial_balance = 10.0;
        store_->open_trades = {open_trade("a1", "MintA"), open_trade("b1", "MintB"), open_trade("a2", "MintA"),
                               open_trade("c1", "MintC")};  // MintC is not cached
        (*prices_)["MintA"] = 0.001;
        (*prices_)["MintB"] = 0.002;
    }

    // Moves virtual time (and the synchronised wall time with it) by `d`.
    void advance(std::chrono::milliseconds d) {
        now_ms_ += d.count();
        clock_.run_for(io_, d);
    }

    std::vector<std::string> reasons() const {
        std::vector<std::string> out;
        for (const auto& e : app_.named("realtime-balance-update")) out.push_back(e.payload["update_reason"]);
        return out;
    }
};

TEST_F(PriceMonitorTest, OneRecalculationPerLookWhateverNumberOfPricesMoved) {
    auto manager = start(/*watch_prices=*/true);
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    run_ready();
    // The first look at once: both cached tokens are new, one recalculation.
    EXPECT_EQ(store_->reads, 1);
    EXPECT_EQ(reasons(), std::vector<std::string>{"Price update: MintA @ 0.001"});
    EXPECT_EQ(app_.named("balance-pnl-update").size(), 1u);

    advance(5s);  // nothing moved
    EXPECT_EQ(store_->reads, 1);

    (*prices_)["MintB"] = 0.00204;  // +2 %
    (*prices_)["MintA"] = 0.001001;  // +0.1 %
    advance(5s);
    EXPECT_EQ(store_->reads, 2);
    EXPECT_EQ(reasons().back(), "Price update: MintB @ 0.00204");

    (*prices_)["MintC"] = 0.5;  // now cached: first sight
    (*prices_)["MintA"] = 0.0009;
    advance(5s);
    EXPECT_EQ(store_->reads, 3);
    EXPECT_EQ(reasons().back(), "Price update: MintA @ 0.0009");
    EXPECT_EQ(app_.named("balance-pnl-update").size(), 3u);
}

TEST_F(PriceMonitorTest, AFailedRecalculationIsNotAskedAgainForTheSamePrice) {
    store_->failure = "Failed to get initial balance: busy";
    core::LogCapture log;
    auto manager = start(/*watch_prices=*/true);
    run_ready();
    EXPECT_EQ(store_->reads, 1);
    EXPECT_TRUE(log.contains("Failed to update balance for price change: Failed to get initial balance: busy"));
    store_->failure.reset();
    advance(5s);
    advance(5s);
    EXPECT_EQ(store_->reads, 1);
    advance(360s);  // six minutes on, the same prices count again
    EXPECT_EQ(store_->reads, 2);
}

TEST_F(PriceMonitorTest, WithoutOpenTradesTheIdleLineComesAtMostOnceAMinute) {
    store_->open_trades.clear();
    core::LogCapture log;
    auto manager = start(/*watch_prices=*/true);
    run_ready();
    const auto idle_lines = [&] {
        int n = 0;
        for (const auto& r : log.records()) n += r.message == "💤 [BALANCE-MONITOR] No open trades - price monitoring idle";
        return n;
    };
    EXPECT_EQ(idle_lines(), 1);
    for (int i = 0; i < 12; ++i) advance(5s);  // 60 s on: not more than a minute yet
    EXPECT_EQ(idle_lines(), 1);
    advance(5s);
    EXPECT_EQ(idle_lines(), 2);
    EXPECT_EQ(store_->reads, 0);
}

TEST_F(PriceMonitorTest, TheMonitorEndsWithTheManager) {
    auto manager = start(/*watch_prices=*/true);
    run_ready();
    EXPECT_EQ(clock_.sleepers(), 1u);
    manager.reset();
    advance(5s);
    EXPECT_EQ(clock_.sleepers(), 0u);
}

}  // namespace
}  // namespace vexarin::balances
