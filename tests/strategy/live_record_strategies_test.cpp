/*
 * Boundary tests for the strategies that decide from the live token record alone: RSI, momentum
 * and scalping. Tokens are built with just enough data for one rule to decide, then passed to
 * enter or exit, and the decision is checked together with its reason text and the console lines.
 * A ConsoleCapture has to exist before the call whose output it checks. The last test goes through
 * the TradingStrategy interface with a null pool, since these decisions need no database.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "strategy/live_record_strategies.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

// Ordered comparisons with NaN are false, so a NaN value must lead to neither a buy nor a sell in
// the tests below.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

model::StrategyParameters params(double entry, core::Json custom) { return {entry, std::move(custom)}; }

// A token with the three per-candle series: RSI values, middle bands and
// closes, oldest first (the bands' lower and upper are irrelevant here).
model::LiveTokenData with_history(std::vector<double> rsi, std::vector<double> middles, std::vector<double> closes,
                                  double market_cap = 20000.0) {
    // The log lines show only the first eight characters of this mint, "RsiMint1". The score of 50
    // lies below the entry threshold of 60 that the RSI tests pass, and the buys still happen: the
    // score does not gate an RSI entry.
    auto t = token("RsiMint1234567890", 50.0, market_cap);
    t.rsi_history = std::move(rsi);
    std::vector<model::BollingerEntry> bands;
    for (double m : middles) bands.push_back({m - 1.0, m, m + 1.0});
    t.bollinger_history = std::move(bands);
    std::vector<model::OHLCVData> candles;
    // All four prices of a candle take the same value, so the close is c wherever it is read.
    for (double c : closes) candles.push_back(model::OHLCVData{0, c, c, c, c, 1.0, std::nullopt, std::nullopt});
    t.ohlcv_history = std::move(candles);
    return t;
}

TEST(RsiStrategyTest, EntryNeedsTheRsiToClimbBackThroughThirty) {
    const RsiStrategy rsi(params(60.0, core::Json::object()));
    struct Case {
        const char* name;
        double r2, r1;
        bool buy;
    };
    const Case cases[] = {
        {"crosses from just below", 29.99, 30.0, true},
        {"starts at thirty", 30.0, 35.0, false},
        {"stays below", 20.0, 29.99, false},
        {"NaN before", NaN, 35.0, false},
        {"NaN after", 20.0, NaN, false},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        // The leading 50.0 only fills the series up to the three entries that entry demands. The
        // bands and candles must be present as well, though their values play no part in this
        // decision.
        EXPECT_EQ(rsi.enter(with_history({50.0, c.r2, c.r1}, {1, 1, 1}, {1, 1, 1})), c.buy) << c.name;
        // A refused entry writes its decision line too. The assertion stops the test before an
        // empty list is indexed below.
        ASSERT_EQ(console.lines().size(), 1u) << c.name;
        EXPECT_NE(console.lines()[0].find(c.buy ? "[RSI-SIMPLE] ✅ Decision for RsiMint1 - Total RSI: 3"
                                                 : "[RSI-SIMPLE] ❌ Decision for RsiMint1 - Total RSI: 3"),
                  std::string::npos)
            << console.lines()[0];
    }
    ConsoleCapture console;
    EXPECT_TRUE(rsi.enter(with_history({50.0, 29.99, 30.0}, {1, 1, 1}, {1, 1, 1}, 12345.678)));
    EXPECT_EQ(console.lines().at(0),
              "[RSI-SIMPLE] ✅ Decision for RsiMint1 - Total RSI: 3, Candle -2: 29.99, Candle -1 (LAST CLOSED): 30.00 | "
              "mcap: 12345.68 SOL | BUY: true");
}

TEST(RsiStrategyTest, EntryRefusesIncompleteDataInOrderAndTheMarketCapFirstWithoutALine) {
    const RsiStrategy rsi(params(60.0, {{"min_market_cap", 8000}}));
    EXPECT_EQ(rsi.min_market_cap(), 8000.0);
    // A number stored as a JSON string is not converted: the setting is ignored and the default of
    // 10000 applies.
    const RsiStrategy defaulted(params(60.0, {{"min_market_cap", "8000"}}));
    EXPECT_EQ(defaulted.min_market_cap(), 10000.0);

    // Would buy as it stands, since 25 to 35 crosses 30. Each variant below is therefore refused
    // for what was changed in it and not for want of a signal.
    auto complete = with_history({20, 25, 35}, {1, 1, 1}, {1, 1, 1});
    struct Case {
        const char* name;
        model::LiveTokenData token;
        const char* line;  // nullptr: no line at all
    };
    auto poor = complete;
    poor.current_market_cap = 7999.0;
    auto no_rsi = complete;
    no_rsi.rsi_history.reset();
    // Carries two faults at once, to show that the RSI series is checked before the bands, and
    // that an empty series is reported like an absent one.
    auto empty_rsi_no_bands = complete;
    empty_rsi_no_bands.rsi_history = std::vector<double>{};
    empty_rsi_no_bands.bollinger_history.reset();
    auto no_bands = complete;
    no_bands.bollinger_history.reset();
    auto no_candles = complete;
    no_candles.ohlcv_history = std::vector<model::OHLCVData>{};
    auto short_rsi = complete;
    // Still crosses 30, so only the length check can refuse it.
    short_rsi.rsi_history = std::vector<double>{25, 35};
    auto short_bands = complete;
    short_bands.bollinger_history = std::vector<model::BollingerEntry>(2, {0.0, 1.0, 2.0});
    const Case cases[] = {
        {"market cap below the minimum", poor, nullptr},
        {"no RSI series", no_rsi,
         "❌ [RSI] BLOCKED - No RSI history array for RsiMint1 - refusing to trade without complete data"},
        {"empty RSI series wins over missing bands", empty_rsi_no_bands,
         "❌ [RSI] BLOCKED - No RSI history array for RsiMint1 - refusing to trade without complete data"},
        {"no bands", no_bands,
         "❌ [RSI] BLOCKED - No Bollinger history array for RsiMint1 - refusing to trade without complete data"},
        {"no candles", no_candles,
         "❌ [RSI] BLOCKED - No OHLCV history array for RsiMint1 - refusing to trade without complete data"},
        {"two RSI values", short_rsi, "❌ [RSI-SIMPLE] Not enough RSI data (2 < 3) for RsiMint1"},
        {"two bands", short_bands, "❌ [RSI-SIMPLE] Not enough Bollinger data (2 < 3) for RsiMint1"},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        EXPECT_FALSE(rsi.enter(c.token)) << c.name;
        // The market cap refusal must be silent, while the other refusals write exactly one line.
        if (c.line) {
            EXPECT_EQ(console.lines(), std::vector<std::string>{c.line}) << c.name;
        } else {
            EXPECT_TRUE(console.lines().empty()) << c.name;
        }
    }
}

// The order of the rules is band cross, then RSI below 70, then RSI below 90. A fall from 95 to 65
// crosses both RSI levels and reports 70; a fall from 95 to 80 crosses only 90. Landing exactly on
// a level or on the band is not a cross.
TEST(RsiStrategyTest, ExitTakesTheFirstRuleThatHolds) {
    const RsiStrategy rsi(params(60.0, core::Json::object()));
    struct Case {
        const char* name;
        std::vector<double> r, m, c;
        // nullopt means no sale, and the decision's reason must then be the empty string.
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"close crosses below the middle band", {50, 50, 50}, {1, 1.0, 1.0}, {1, 1.1, 0.9},
         "Price crossed below Bollinger middle band (Candle -2: 1.10000000 > BB 1.00000000, Candle -1 LAST CLOSED: "
         "0.90000000 < BB 1.00000000)"},
        {"band cross wins over the RSI", {50, 95, 65}, {1, 1, 1}, {1, 1.1, 0.9},
         "Price crossed below Bollinger middle band (Candle -2: 1.10000000 > BB 1.00000000, Candle -1 LAST CLOSED: "
         "0.90000000 < BB 1.00000000)"},
        {"RSI falls from 95 to 65", {50, 95, 65}, {1, 1, 1}, {1, 1, 1},
         "RSI crossed below 70 (Candle -2: 95.00, Candle -1 LAST CLOSED: 65.00)"},
        {"RSI falls from 95 to 80", {50, 95, 80}, {1, 1, 1}, {1, 1, 1},
         "RSI crossed below 90 (extreme overbought, Candle -2: 95.00, Candle -1 LAST CLOSED: 80.00)"},
        {"RSI lands on 70", {50, 75, 70}, {1, 1, 1}, {1, 1, 1}, std::nullopt},
        {"close on the band", {50, 50, 50}, {1, 1, 1}, {1, 1.1, 1.0}, std::nullopt},
        {"NaN RSI", {50, NaN, 65}, {1, 1, 1}, {1, 1, 1}, std::nullopt},
        {"NaN middle band", {50, 50, 50}, {1, NaN, 1}, {1, 1.1, 0.9}, std::nullopt},
        {"one series too short", {95, 65}, {1, 1, 1}, {1, 1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        const auto decision = rsi.exit(with_history(c.r, c.m, c.c));
        EXPECT_EQ(decision.sell, c.reason.has_value()) << c.name;
        if (c.reason) {
            EXPECT_EQ(decision.reason, *c.reason) << c.name;
            EXPECT_EQ(console.lines(), std::vector<std::string>{"🚨 [RSI-SIMPLE] SELL - " + *c.reason + " - RsiMint1"});
        } else {
            EXPECT_EQ(decision.reason, "") << c.name;
        }
    }
    // The RSI falls from 90 to 65, which would sell with complete data. Without candles the exit
    // holds instead.
    auto partial = with_history({95, 90, 65}, {1, 1, 1}, {1, 1, 1});
    partial.ohlcv_history.reset();
    EXPECT_FALSE(rsi.exit(partial).sell);
}

// The record keeps only the newest entries of each series: long series decide
// on their own last two entries, the line counts the whole series, and an
// entry one place off would decide otherwise.
TEST(RsiStrategyTest, LongSeriesDecideOnTheirLastEntriesAndCountThemAll) {
    const RsiStrategy rsi(params(60.0, core::Json::object()));
    for (const std::size_t n : {3u, 4u, 5u, 1500u}) {
        // RSI ... 31, 29, 31: buys only on the last two.
        std::vector<double> r(n, 31.0);
        // Read one place too early, the pair would be 31 then 29, which is a fall and no buy.
        r[n - 2] = 29.0;
        // Closes ... 0.9, 1.1, 0.9 around middles of 1: sells only on the last two.
        std::vector<double> closes(n, 0.9);
        // Read one place too early, the pair would be 0.9 then 1.1, which crosses upwards and does
        // not sell.
        closes[n - 2] = 1.1;
        const auto t = with_history(r, std::vector<double>(n, 1.0), closes);
        ConsoleCapture console;
        EXPECT_TRUE(rsi.enter(t)) << n;
        EXPECT_EQ(console.lines().at(0),
                  fmt::format("[RSI-SIMPLE] ✅ Decision for RsiMint1 - Total RSI: {}, Candle -2: 29.00, Candle -1 (LAST "
                              "CLOSED): 31.00 | mcap: 20000.00 SOL | BUY: true",
                              n))
            << n;
        const auto decision = rsi.exit(t);
        EXPECT_TRUE(decision.sell) << n;
        EXPECT_EQ(decision.reason,
                  "Price crossed below Bollinger middle band (Candle -2: 1.10000000 > BB 1.00000000, Candle -1 LAST "
                  "CLOSED: 0.90000000 < BB 1.00000000)")
            << n;
    }
}

TEST(MomentumStrategyTest, EntryAndExitAtTheirBoundaries) {
    // With no custom parameters the momentum thresholds take their defaults, 50 for entry and 5
    // for exit; 45 is the score threshold.
    const MomentumStrategy momentum(params(45.0, core::Json::object()));
    EXPECT_EQ(momentum.momentum_threshold(), 50.0);
    EXPECT_EQ(momentum.exit_momentum_threshold(), 5.0);
    struct Case {
        const char* name;
        double score, momentum;
        bool buy;
    };
    // Both values must reach their thresholds, and equality is enough. A high score does not make
    // up for weak momentum: 90 with 49.99 is refused.
    const Case entries[] = {
        {"both equal to their thresholds", 45.0, 50.0, true},
        {"score just below", 44.99, 80.0, false},
        {"momentum just below", 90.0, 49.99, false},
        {"NaN momentum", 90.0, NaN, false},
    };
    for (const auto& c : entries) {
        ConsoleCapture console;
        auto t = token("MomentumMintFull", c.score);
        t.momentum_score = c.momentum;
        EXPECT_EQ(momentum.enter(t), c.buy) << c.name;
        // Unlike the RSI strategy, momentum writes a line only when it buys.
        EXPECT_EQ(console.lines().size(), c.buy ? 1u : 0u) << c.name;
    }
    {
        ConsoleCapture console;
        auto t = token("MomentumMintFull", 45.0);
        t.momentum_score = 50.0;
        ASSERT_TRUE(momentum.enter(t));
        EXPECT_EQ(console.lines().at(0),
                  "✅ MOMENTUM BUY signal for MomentumMintFull - score: 45.00 >= 45.00, momentum: 50.00 >= 50.00");
    }

    struct Exit {
        double momentum;
        bool sell;
    };
    // The exit comparison is strict, so exactly 5.0 holds and 4.99 sells.
    for (const auto& c : {Exit{5.0, false}, Exit{4.99, true}, Exit{NaN, false}}) {
        auto t = token("MomentumMintFull");
        t.momentum_score = c.momentum;
        const auto decision = momentum.exit(t);
        EXPECT_EQ(decision.sell, c.sell) << c.momentum;
        if (c.sell) {
            EXPECT_EQ(decision.reason, "Momentum drop: 4.99 < 5.00");
        }
    }

    const MomentumStrategy custom(params(10.0, {{"momentum_threshold", 20}, {"exit_momentum_threshold", 1.5}}));
    EXPECT_EQ(custom.momentum_threshold(), 20.0);
    EXPECT_EQ(custom.exit_momentum_threshold(), 1.5);
}

TEST(ScalpingStrategyTest, EntryOnTheScoreLevelExitOnProfitOrLoss) {
    // Uses the custom parameters of the default configuration. The entry threshold of 35 does not
    // decide here: a score of 44.99 is above it and still refused, because the scalp threshold is
    // 45.
    const ScalpingStrategy scalping(params(35.0, model::TradingConfiguration{}.strategies.at("scalping").custom_params));
    EXPECT_EQ(scalping.scalp_score_threshold(), 45.0);
    {
        ConsoleCapture console;
        EXPECT_TRUE(scalping.enter(token("ScalpMint", 45.0)));
        EXPECT_EQ(console.lines(), std::vector<std::string>{"✅ SCALPING BUY signal for ScalpMint - score: 45.00 >= 45.00"});
    }
    EXPECT_FALSE(scalping.enter(token("ScalpMint", 44.99)));
    EXPECT_FALSE(scalping.enter(token("ScalpMint", NaN)));

    struct Case {
        double pnl;
        std::optional<std::string> reason;
    };
    // Both bounds are inclusive: 8.0 takes the profit and -5.0 cuts the loss, while 7.99 and -4.99
    // hold. Infinity counts as profit and prints as "inf".
    const Case cases[] = {
        {8.0, "Quick profit target: 8.00% >= 8.00%"},
        {7.99, std::nullopt},
        {-5.0, "Rapid loss: -5.00% <= -5.00%"},
        {-4.99, std::nullopt},
        {NaN, std::nullopt},
        {std::numeric_limits<double>::infinity(), "Quick profit target: inf% >= 8.00%"},
    };
    for (const auto& c : cases) {
        const auto decision = scalping.exit(c.pnl);
        EXPECT_EQ(decision.sell, c.reason.has_value()) << c.pnl;
        if (c.reason) {
            EXPECT_EQ(decision.reason, *c.reason);
        }
    }
}

TEST(LiveRecordStrategiesTest, AnswerThroughTheInterfaceWithoutAPool) {
    ScalpingStrategy scalping(params(0.0, core::Json::object()));
    // Calls through the base reference reach the same decisions as the direct enter and exit calls
    // above.
    TradingStrategy& strategy = scalping;
    EXPECT_EQ(strategy.name(), "scalping");
    EXPECT_TRUE(strategy.validate_config());
    ConsoleCapture console;
    // The outer result says whether the call succeeded and the inner value is the decision, so
    // success is asserted before dereferencing.
    auto enter = run_now(strategy.should_enter(token("m", 50.0), nullptr));
    ASSERT_TRUE(enter);
    EXPECT_TRUE(*enter);
    auto exit = run_now(strategy.should_exit(token("m"), nullptr, 9.0, 20.0));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->sell);
}

}  // namespace
}  // namespace vexarin::strategy::test
