/*
 * Checks when the strategy buys and sells, by storing small hand-made candle series and asking it
 * for a decision. An entry needs the score and market cap gates to pass, and then a pattern in the
 * last two candles against the middle Bollinger band and on-balance volume; an exit compares the
 * newest high with the middle band. The fixture first stores a five-unit timeframe that matches
 * the candles the tests store, since the strategy reads both through the pool. Refusals are told
 * apart by captured log text or by the reason in the decision, because a plain false would not
 * show which rule stopped the trade.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "strategy/bollinger_strategy.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

// Twenty-one candles that make a buy: closes of 1.0, C-2 dipping to 0.5
// below its middle band of 1.0, and C-1 closing higher (OBV up) with its
// low 1.2 above its middle band of 1.025.
std::vector<Candle> bounce() {
    // The middle band is the mean of the last 20 closes, so for C-1 it is (19 * 1.0 + 1.5) / 20 =
    // 1.025. OBV stays 0 while closes are equal, C-2 included, and gains C-1's volume of 4 when
    // its close rises.
    std::vector<Candle> candles(19, flat(1.0));
    candles.push_back({1.0, 1.0, 0.5, 1.0, 4.0});
    candles.push_back({1.2, 1.5, 1.2, 1.5, 4.0});
    return candles;
}

class BollingerStrategyTest : public StrategyPoolTest {
protected:
    void SetUp() override {
        StrategyPoolTest::SetUp();
        store_timeframe(model::TimeframeMode::timeframe, 5);
    }

    bool enter(const MacdScoreStrategy& s, const model::LiveTokenData& t) {
        // Separates a failed call from a refusal: the expectation reports an error answer, while a
        // plain false is left for the test to judge. The cast is needed because should_enter is
        // not const; the objects passed in are not const themselves.
        auto answer = run(const_cast<MacdScoreStrategy&>(s).should_enter(t, pool_));
        EXPECT_TRUE(answer);
        return answer && *answer;
    }

    // The pool is a parameter so that a test can pass a null one. If the call fails, the test
    // records it and goes on with a default decision.
    ExitDecision exit(const std::string& mint, std::shared_ptr<database_pool::DatabasePool> pool) {
        auto answer = run(strategy_.should_exit(token(mint), std::move(pool), 0.0, 0.0));
        EXPECT_TRUE(answer);
        return answer ? *answer : ExitDecision{};
    }

    MacdScoreStrategy strategy_{model::StrategyParameters{60.0, {{"min_market_cap", 8000.0}}}};
};

TEST_F(BollingerStrategyTest, EntryRuleOverTheCandles) {
    struct Case {
        const char* name;
        std::vector<Candle> candles;
        bool buy;
        const char* log;  // a fragment of the debug line that explains a refusal
    };
    auto twenty = bounce();
    twenty.erase(twenty.begin());  // C-2 is the 19th candle, whose bands are still all zero
    auto nineteen = twenty;
    nineteen.erase(nineteen.begin());
    // Lows do not enter the bands, which are built from closes, so changing a low moves one side
    // of the comparison only. Here C-2's low equals its band of 1.0, and the comparison is strict.
    auto low_on_band = bounce();
    low_on_band[19].low = 1.0;
    auto obv_flat = bounce();
    // C-1 still closes higher, but with no volume OBV goes from 0 to 0, which does not count as
    // up.
    obv_flat[20].volume = 0.0;
    auto c1_touches = bounce();
    c1_touches[20].low = 1.025;
    const Case cases[] = {
        {"bounce off the middle band", bounce(), true, nullptr},
        {"twenty candles: C-2 has no bands yet", twenty, false, "C-2 low < mid: false (0.50000000 < 0.00000000)"},
        {"nineteen candles", nineteen, false, "❌ BollMint - Not enough candles (19 < 20)"},
        {"C-2 low on its middle band", low_on_band, false, "C-2 low < mid: false (1.00000000 < 1.00000000)"},
        {"OBV unchanged", obv_flat, false, "OBV up: false"},
        {"C-1 low on its middle band", c1_touches, false,
         "C-1 LAST CLOSED > mid: false (1.02500000 > 1.02500000)"},
    };
    for (const auto& c : cases) {
        // A separate mint for each case keeps the stored candles apart. The log shows just the
        // first eight characters, so the expected lines all say BollMint.
        const std::string mint = std::string("BollMint-") + c.name;
        store_candles(mint, c.candles, 5);
        core::LogCapture log;
        // Score 70 and market cap 9000 pass both gates, so the candles alone decide.
        EXPECT_EQ(enter(strategy_, token(mint, 70.0, 9000.0)), c.buy) << c.name;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.name;
        }
        if (c.buy) {
            EXPECT_TRUE(log.contains("✅ BollMint - CUSTOM BOLLINGER BUY SIGNAL (OBV: 0.00 -> 4.00, C-2 low "
                                     "0.50000000 < mid 1.00000000, C-1 LAST CLOSED low 1.20000000 > mid 1.02500000)"))
                << c.name;
        }
    }
}

TEST_F(BollingerStrategyTest, ScoreAndMarketCapGateTheEntry) {
    store_candles("Gate", bounce(), 5);
    struct Case {
        const char* name;
        core::Json custom;
        double score, market_cap;
        bool buy;
    };
    // Both limits are inclusive. The market cap gate applies only when the minimum is a number
    // above zero: with a missing, zero, negative or text minimum, or parameters that are no
    // object, a market cap of 1.0 still buys.
    const Case cases[] = {
        {"score equal to the threshold", {{"min_market_cap", 8000.0}}, 60.0, 9000.0, true},
        {"score 0.1 below", {{"min_market_cap", 8000.0}}, 59.9, 9000.0, false},
        {"market cap below the minimum", {{"min_market_cap", 8000.0}}, 70.0, 7999.0, false},
        {"market cap equal to the minimum", {{"min_market_cap", 8000}}, 70.0, 8000.0, true},
        {"no minimum", core::Json::object(), 70.0, 1.0, true},
        {"minimum of zero", {{"min_market_cap", 0}}, 70.0, 1.0, true},
        {"negative minimum", {{"min_market_cap", -5}}, 70.0, 1.0, true},
        {"minimum given as text", {{"min_market_cap", "8000"}}, 70.0, 1.0, true},
        {"parameters that are no object", core::Json::array({1, 2}), 70.0, 1.0, true},
    };
    for (const auto& c : cases) {
        MacdScoreStrategy s(model::StrategyParameters{60.0, c.custom});
        EXPECT_EQ(enter(s, token("Gate", c.score, c.market_cap)), c.buy) << c.name;
    }
}

TEST_F(BollingerStrategyTest, EntryWithDataHandsOnTheCandlesOfABuyOnly) {
    store_candles("WithData", bounce(), 5);
    auto buy = run(strategy_.should_enter_with_data(token("WithData", 70.0, 9000.0), pool_));
    EXPECT_TRUE(buy.buy);
    ASSERT_TRUE(buy.candles && buy.indicators);
    EXPECT_EQ(buy.candles->size(), 21u);
    // Indicators hold one entry per candle, including the early ones that have no bands yet, so
    // the same index works for candles and indicators.
    EXPECT_EQ(buy.indicators->bollinger.size(), 21u);
    EXPECT_EQ(buy.indicators->obv.size(), 21u);

    // The score of 10 is below the threshold of 60, and a refusal hands on neither candles nor
    // indicators.
    auto refused = run(strategy_.should_enter_with_data(token("WithData", 10.0, 9000.0), pool_));
    EXPECT_FALSE(refused.buy);
    EXPECT_FALSE(refused.candles || refused.indicators);
}

TEST_F(BollingerStrategyTest, LiveModeAndMissingDataNeverBuy) {
    store_candles("Live", bounce(), 5);
    // The candles are still stored, but in live mode the strategy finds none of them and reports 0
    // of 20.
    store_timeframe(model::TimeframeMode::live, 5);
    {
        core::LogCapture log;
        EXPECT_FALSE(enter(strategy_, token("Live", 70.0, 9000.0)));
        EXPECT_TRUE(log.contains("❌ Live - Not enough candles (0 < 20)"));
    }
    EXPECT_FALSE(enter(strategy_, token("NothingStored", 70.0, 9000.0)));
    core::LogCapture log;
    // A missing pool gives a plain no with a log line, not an error answer, so callers see it as
    // an ordinary refusal.
    auto unpooled = run(strategy_.should_enter(token("Live", 70.0, 9000.0), nullptr));
    ASSERT_TRUE(unpooled);
    EXPECT_FALSE(*unpooled);
    EXPECT_TRUE(log.contains("❌ Live - Failed to get transactions: Database pool not available"));
}

TEST_F(BollingerStrategyTest, ExitWhenTheNewestHighFallsBelowTheMiddleBand) {
    struct Case {
        const char* name;
        std::size_t flat_candles;
        double last;
        bool sell;
        std::string reason;
    };
    // With 19 candles at 1.0 and a last one at 0.99, the middle band is 19.99 / 20 = 0.9995, above
    // the high, so it sells. With the last at 1.0 both are equal and the position is held.
    // Eighteen plus one are too few, and even a drop to 0.5 does not sell.
    const Case cases[] = {
        {"high on the middle band", 19, 1.0, false,
         "HOLDING - High above middle band (Last closed: High=1.00000000, Middle=1.00000000)"},
        {"high below the middle band", 19, 0.99, true,
         "Custom Bollinger sell: Last closed candle HIGH=0.99000000 < middle band=0.99950000"},
        {"nineteen candles", 18, 0.5, false, "Not enough candles (19 < 20)"},
    };
    for (const auto& c : cases) {
        const std::string mint = std::string("Exit-") + c.name;
        std::vector<Candle> candles(c.flat_candles, flat(1.0));
        candles.push_back(flat(c.last));
        store_candles(mint, candles, 5);
        const auto decision = exit(mint, pool_);
        EXPECT_EQ(decision.sell, c.sell) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
    // No stored data and no pool both mean hold; only the reason differs.
    EXPECT_EQ(exit("NothingStored", pool_), (ExitDecision{false, "No transactions"}));
    EXPECT_EQ(exit("NothingStored", nullptr), (ExitDecision{false, "No data: Database pool not available"}));
}

TEST_F(BollingerStrategyTest, ValidationAndCleanup) {
    EXPECT_TRUE(strategy_.validate_config());
    // Zero is the lowest threshold allowed.
    EXPECT_TRUE(MacdScoreStrategy(model::StrategyParameters{0.0, core::Json::object()}).validate_config());
    auto negative = MacdScoreStrategy(model::StrategyParameters{-0.1, core::Json::object()}).validate_config();
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), "Entry threshold must be >= 0");
    core::LogCapture log;
    EXPECT_TRUE(run(strategy_.cleanup()));
    EXPECT_TRUE(log.contains("🧹 BollingerStrategy cleanup completed"));
}

}  // namespace
}  // namespace vexarin::strategy::test
