#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "strategy/strategy_manager.hpp"
#include "trading/buy_prefilter.hpp"
#include "trading/buy_signal.hpp"
#include "trading/trading_fixture.hpp"

namespace vexarin::trading::test {
namespace {

constexpr const char* kMint = "PrefilterMint1111pump";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One token and one configuration, asked twice: the scan's early refusal on
// the figures alone, and the whole criteria (the real strategy of the
// configuration, no database) on the record.
struct Case {
    const char* what;
    std::string strategy;  // the active strategy, registered with `params`
    model::StrategyParameters params;
    double score = 70.0;
    double market_cap = 20'000.0;
    std::int64_t age_ms = 0;
    bool early_refused = false;  // the scan refuses it without the record
    bool buys = false;           // the whole criteria approve it
    bool trading_enabled = true;
    bool registered = true;      // false: the active name has no strategy
    std::function<void(model::LiveTokenData&)> record_extras = {};
};

model::StrategyParameters params(double entry, core::Json custom = core::Json::object()) {
    return model::StrategyParameters{entry, std::move(custom)};
}

struct Outcome {
    bool early = false;
    std::vector<std::string> early_lines;
    bool approved = false;
    std::vector<std::string> full_lines;
};

Outcome ask_both(const Case& c) {
    model::TradingConfiguration config;
    config.global.trading_enabled = c.trading_enabled;
    config.global.max_age_minutes = 10.0;
    config.strategies.insert_or_assign(c.strategy, c.params);
    config.active_strategy = c.registered ? c.strategy : "missing";
    auto manager = std::make_shared<strategy::StrategyManager>(nullptr, [] { return kNow; });
    EXPECT_TRUE(manager->initialize_from_config(config)) << c.what;

    model::LiveTokenData record = token(kMint, c.score, kNow - c.age_ms);
    record.current_market_cap = c.market_cap;
    if (c.record_extras) c.record_extras(record);
    const std::function<std::int64_t()> now = [] { return kNow; };

    Outcome out;
    {
        ConsoleCapture console;
        auto refused = early_refusal(config.global, manager->entry_gate(), kMint, token_figures(record), now);
        out.early = refused.has_value();
        if (refused && refused->line) strategy::console_write(*refused->line);
        out.early_lines = console.lines();
    }
    {
        ConsoleCapture console;
        BuySignalServices s;
        s.scan_config = std::make_shared<const model::TradingConfiguration>(config);
        s.should_buy = [manager](const model::LiveTokenData& t) { return manager->should_buy(t, nullptr); };
        s.now_millis = now;
        VirtualRuntime rt;
        auto decision = rt.run(meets_buy_criteria(s, record));
        EXPECT_TRUE(decision) << c.what;
        out.approved = decision && decision->approved;
        out.full_lines = console.lines();
    }
    return out;
}

TEST(BuyPrefilterTest, RefusesEarlyOnlyWhatTheWholeCriteriaRefuseAndPrintsTheSameLines) {
    const core::Json bollinger_cap{{"min_market_cap", 8000.0}};
    const auto with_rsi_cross = [](model::LiveTokenData& t) {
        t.rsi_history = std::vector<double>{20.0, 25.0, 35.0};
        t.bollinger_history = std::vector<model::BollingerEntry>(3, {0.9, 1.0, 1.1});
        t.ohlcv_history = std::vector<model::OHLCVData>(3);
    };
    const auto with_bands = [](model::LiveTokenData& t) {
        t.boll_upper = 1.1;
        t.boll_middle = 1.0;
        t.boll_lower = 0.9;
    };
    const std::vector<Case> cases = {
        // The pipeline's own first checks.
        {"switch off", "bollinger", params(60, bollinger_cap), 70, 20'000, 0, true, false, false},
        {"below the floor", "scalping", params(0), 19.9, 20'000, 0, true},
        {"NaN score", "scalping", params(0), kNaN, 20'000, 0, true},
        {"data too old", "scalping", params(0), 70, 20'000, 10 * 60'000 + 1, true},
        {"data exactly at the age limit", "scalping", params(0), 70, 20'000, 10 * 60'000, false, true},
        // Bollinger: its threshold and minimum cap come before any read.
        {"bollinger below its threshold", "bollinger", params(60, bollinger_cap), 59.9, 20'000, 0, true},
        {"bollinger below its cap", "bollinger", params(60, bollinger_cap), 70, 7'999, 0, true},
        {"bollinger passes both (then reads)", "bollinger", params(60, bollinger_cap), 60, 8'000, 0, false},
        {"bollinger without a cap", "bollinger", params(60), 70, 0, 0, false},
        {"bollinger, NaN cap", "bollinger", params(60, bollinger_cap), 70, kNaN, 0, false},
        {"legacy bollinger name", "macd_score", params(60, bollinger_cap), 59, 20'000, 0, true},
        // The strategies that decide on the record alone.
        {"scalping below", "scalping", params(0, {{"scalp_score_threshold", 45.0}}), 44.9, 0, 0, true},
        {"scalping buys", "scalping", params(0, {{"scalp_score_threshold", 45.0}}), 45, 0, 0, false, true},
        {"momentum below", "momentum", params(50), 49.9, 0, 0, true},
        {"momentum buys", "momentum", params(50), 50, 0, 0, false, true, true, true,
         [](model::LiveTokenData& t) { t.momentum_score = 60.0; }},
        {"momentum, weak momentum", "momentum", params(50), 80, 0, 0, false, false},
        {"score below its cap", "score", params(60, {{"mcap_min_usd", 5000.0}}), 70, 4'999, 0, true},
        {"score buys", "score", params(60, {{"mcap_min_usd", 5000.0}}), 70, 5'000, 0, false, true},
        {"rsi below its cap", "rsi", params(0, {{"min_market_cap", 10000.0}}), 70, 9'999, 0, true},
        {"rsi buys", "rsi", params(0, {{"min_market_cap", 10000.0}}), 70, 10'000, 0, false, true, true, true,
         with_rsi_cross},
        {"rsi without history (prints why)", "rsi", params(0), 70, 10'000, 0, false},
        // No gate: what they check first depends on what they remember, or
        // there is no strategy whose warning would go missing.
        {"degen buys", "degen", params(0), 21, 0, 0, false, true, true, true, with_bands},
        {"degen without bands", "degen", params(0), 21, 0, 0, false},
        {"no active strategy", "bollinger", params(60, bollinger_cap), 21, 0, 0, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = ask_both(c);
        EXPECT_EQ(out.early, c.early_refused);
        EXPECT_EQ(out.approved, c.buys);
        // Never a token the whole criteria would buy; and a refusal prints
        // what the pipeline prints for it.
        if (out.early) {
            EXPECT_FALSE(out.approved);
            EXPECT_EQ(out.early_lines, out.full_lines);
        }
    }
}

TEST(BuyPrefilterTest, EntryGatesMirrorTheStrategiesFirstChecks) {
    EXPECT_TRUE((strategy::EntryGate{60.0, 8000.0}.refuses(59.0, 9000.0)));
    EXPECT_TRUE((strategy::EntryGate{60.0, 8000.0}.refuses(60.0, 7999.0)));
    EXPECT_FALSE((strategy::EntryGate{60.0, 8000.0}.refuses(60.0, 8000.0)));
    // The entries compare with ">": a NaN passes, as it does there.
    EXPECT_FALSE((strategy::EntryGate{60.0, 8000.0}.refuses(kNaN, kNaN)));
    EXPECT_FALSE(strategy::EntryGate{}.refuses(0.0, 0.0));
}

}  // namespace
}  // namespace vexarin::trading::test
