/*
 * Exercises DegenStrategy's entry and exit rules on stored settings and candles with a hand-set
 * clock. Entry depends on when a token's three Bollinger bands were first seen: the first sighting
 * buys, and in timeframe mode so do calls up to two timeframes later. Exit builds candles from the
 * database and sells when the newest close is below the middle band, after which that token is not
 * bought again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/log.hpp"
#include "strategy/degen_strategy.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

class DegenStrategyTest : public StrategyPoolTest {
protected:
    // A token that qualifies for entry: all three bands are set and the price of 1.05 lies between
    // the middle and the upper band.
    model::LiveTokenData banded(std::string mint = "DegenMint123") {
        auto t = token(std::move(mint), 50.0, 20000.0);
        t.boll_lower = 0.9;
        t.boll_middle = 1.0;
        t.boll_upper = 1.1;
        t.current_price = 1.05;
        return t;
    }

    // A failed call is reported as a test failure and then counts as no purchase, so the caller
    // can go on comparing.
    bool enter(const model::LiveTokenData& t, std::shared_ptr<database_pool::DatabasePool> pool) {
        auto answer = run(degen_.should_enter(t, std::move(pool)));
        EXPECT_TRUE(answer);
        return answer && *answer;
    }

    // The token carries little more than its mint; the decision rests on the candles stored under
    // that mint in pool_.
    ExitDecision exit(const std::string& mint) {
        auto answer = run(degen_.should_exit(token(mint), pool_, 0.0, 0.0));
        EXPECT_TRUE(answer);
        return answer ? *answer : ExitDecision{};
    }

    std::int64_t now_ = 1'700'000'000'000;
    // One instance serves a whole test and remembers sightings and trades by mint, so every case
    // needs a mint of its own.
    DegenStrategy degen_{[this] { return now_; }};
};

TEST_F(DegenStrategyTest, BuysOnFirstAppearanceAndWithinTwoTimeframes) {
    struct Case {
        const char* name;
        std::uint64_t timeframe;  // 0: global settings unreadable
        std::int64_t later_ms;    // second call this long after the first sighting
        bool buys_again;
    };
    // The window is two timeframes long and includes its end: 2 * 5 s allows 10,000 ms but not
    // 10,001. Without readable settings the timeframe counts as 7 s, which gives 14,000 ms.
    const Case cases[] = {
        {"timeframe 5 s, on the boundary", 5, 10'000, true},
        {"timeframe 5 s, one millisecond late", 5, 10'001, false},
        {"unreadable settings: 7 s, on the boundary", 0, 14'000, true},
        {"unreadable settings: 7 s, one millisecond late", 0, 14'001, false},
    };
    for (const auto& c : cases) {
        if (c.timeframe > 0) {
            store_timeframe(model::TimeframeMode::timeframe, c.timeframe);
        } else {
            forget_global_config();
        }
        const std::string mint = std::string("Degen-") + std::to_string(c.later_ms);
        const auto start = now_;
        core::LogCapture log;
        EXPECT_TRUE(enter(banded(mint), pool_)) << c.name;
        // Log lines shorten the mint to eight characters, so Degen-10000 and Degen-10001 both
        // appear as Degen-10.
        EXPECT_TRUE(log.contains("🎲 [DEGEN] Degen-10 - Bollinger bands first appeared NOW!") ||
                    log.contains("🎲 [DEGEN] Degen-14 - Bollinger bands first appeared NOW!"))
            << c.name;
        EXPECT_TRUE(log.contains("(first_seen: true) - BUY NOW! Price: 1.05000000, Middle: 1.00000000 🚀")) << c.name;
        now_ = start + c.later_ms;
        EXPECT_EQ(enter(banded(mint), pool_), c.buys_again) << c.name;
        // Restores the clock, so each case measures its delay from the same start.
        now_ = start;
    }
}

TEST_F(DegenStrategyTest, LiveModeBuysOnlyOnTheFirstSightingAndMissingBandsAreNotRecorded) {
    store_timeframe(model::TimeframeMode::live, 5);
    EXPECT_TRUE(enter(banded(), pool_));
    // Live mode has no window after the first sighting, so a single millisecond is enough to
    // refuse.
    now_ += 1;
    EXPECT_FALSE(enter(banded(), pool_));

    // Without the lower band the call must neither buy nor record a sighting; otherwise the
    // complete token below would be refused as already seen.
    auto partial = banded("NoLowerBand");
    partial.boll_lower.reset();
    EXPECT_FALSE(enter(partial, pool_));
    EXPECT_FALSE(degen_.is_within_buy_window("NoLowerBand", 5));
    // The first call with all three bands is still the first sighting.
    EXPECT_TRUE(enter(banded("NoLowerBand"), pool_));
}

TEST_F(DegenStrategyTest, SellsWhenTheNewestCloseFallsBelowTheMiddleBand) {
    // The 5 s timeframe matches the spacing given to store_candles, so each stored candle fills
    // its own bucket.
    store_timeframe(model::TimeframeMode::timeframe, 5);
    struct Case {
        const char* name;
        std::size_t flat_candles;  // closes of 1.0 before the newest candle
        double last_close;
        bool sell;
    };
    // The middle band is the mean of twenty closes. Nineteen of 1.0 and one of 0.99 give 19.99 /
    // 20 = 0.9995, which 0.99 undercuts; a close equal to the band holds. With nineteen candles
    // there is no band, so even 0.5 does not sell.
    const Case cases[] = {
        {"close on the middle band", 19, 1.0, false},
        {"close below the middle band", 19, 0.99, true},
        {"nineteen candles in all", 18, 0.5, false},
    };
    for (const auto& c : cases) {
        const std::string mint = std::string("Exit-") + c.name;
        std::vector<Candle> candles(c.flat_candles, flat(1.0));
        candles.push_back(flat(c.last_close));
        store_candles(mint, candles, 5);
        core::LogCapture log;
        const auto decision = exit(mint);
        EXPECT_EQ(decision.sell, c.sell) << c.name;
        if (c.sell) {
            EXPECT_EQ(decision.reason, "Candle CLOSE 0.99000000 < Middle Band 0.99950000");
            EXPECT_TRUE(log.contains("Marked Exit-clo as traded (no more trades for this token)"));
            // Traded once: never bought again.
            EXPECT_FALSE(enter(banded(mint), pool_));
        } else {
            EXPECT_EQ(decision.reason, "") << c.name;
            EXPECT_FALSE(degen_.has_traded(mint));
        }
    }
    // Missing candles and a null pool both mean hold, and the null pool is not reported as an
    // error.
    EXPECT_FALSE(exit("NoTradesStored").sell);
    auto unpooled = run(degen_.should_exit(token("x"), nullptr, 0.0, 0.0));
    ASSERT_TRUE(unpooled);
    EXPECT_FALSE(unpooled->sell);
}

TEST_F(DegenStrategyTest, UnreadableSettingsBuildSevenSecondCandles) {
    forget_global_config();
    // Twenty candles 7 s apart: twenty buckets of 7 s, so the exit decides.
    std::vector<Candle> candles(19, flat(1.0));
    // The mean is 19.5 / 20 = 0.975, well above this close, so a sale is due as soon as all twenty
    // candles are there.
    candles.push_back(flat(0.5));
    store_candles("SevenSeconds", candles, 7);
    EXPECT_TRUE(exit("SevenSeconds").sell);
}

}  // namespace
}  // namespace vexarin::strategy::test
