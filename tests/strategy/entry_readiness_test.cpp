/*
 * Table-driven checks that entry_readiness tells, from a configuration alone, whether the active
 * strategy can enter under the chosen data mode, what it lacks, which strategies are ready and
 * which one to suggest. The first test applies a row's edit to a fresh configuration and compares
 * the whole answer. The second pins the JSON form of that answer and checks that asking leaves no
 * registration line in the log.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "strategy/entry_readiness.hpp"

namespace vexarin::strategy::test {
namespace {

using model::TimeframeMode;

// Both lists are compared as whole vectors, so they must stay in alphabetical order. Bollinger is
// absent here because it needs candles, which live data does not give it.
const std::vector<std::string> kLiveReady{"degen", "momentum", "rsi", "scalping", "score"};
const std::vector<std::string> kAllSix{"bollinger", "degen", "momentum", "rsi", "scalping", "score"};

struct Case {
    const char* what;
    std::string active;
    TimeframeMode mode;
    // Changes to the default strategy map before the question.
    void (*edit)(model::TradingConfiguration&);
    bool can_enter;
    // Empty exactly when can_enter is true. Otherwise "candles" means the data mode falls short,
    // and "strategy" means the active strategy itself cannot be used.
    std::optional<std::string> missing;
    std::vector<std::string> ready;
    std::optional<std::string> suggested;
};

void keep(model::TradingConfiguration&) {}
void only_bollinger(model::TradingConfiguration& c) {
    c.strategies.clear();
    c.strategies.emplace("bollinger", model::StrategyParameters{10.0, core::Json::object()});
}
void no_score(model::TradingConfiguration& c) { c.strategies.erase("score"); }
// One negative threshold is enough to empty the ready list: the row using this has score active,
// yet score is refused too.
void refused_bollinger(model::TradingConfiguration& c) { c.strategies["bollinger"].entry_threshold = -1.0; }
void legacy_name_only(model::TradingConfiguration& c) {
    c.strategies.erase("bollinger");
    c.strategies.emplace("macd_score", model::StrategyParameters{10.0, core::Json::object()});
}

TEST(EntryReadinessTest, TheActiveStrategysDeclaredNeedsAgainstTheDataMode) {
    const Case cases[] = {
        {"the defaults: bollinger on live data", "bollinger", TimeframeMode::live, keep, false, "candles", kLiveReady,
         "score"},
        {"bollinger on candles", "bollinger", TimeframeMode::timeframe, keep, true, std::nullopt, kAllSix, "score"},
        {"score on live data", "score", TimeframeMode::live, keep, true, std::nullopt, kLiveReady, "score"},
        {"the legacy name reads as bollinger", "macd_score", TimeframeMode::live, legacy_name_only, false, "candles",
         kLiveReady, "score"},
        {"without score the first ready one is offered", "bollinger", TimeframeMode::live, no_score, false, "candles",
         {"degen", "momentum", "rsi", "scalping"}, "degen"},
        {"nothing else to offer", "bollinger", TimeframeMode::live, only_bollinger, false, "candles", {}, std::nullopt},
        {"an active name no strategy carries", "conservative", TimeframeMode::timeframe, keep, false, "strategy",
         kAllSix, "score"},
        {"refused parameters stop every strategy", "score", TimeframeMode::timeframe, refused_bollinger, false,
         "strategy", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model::TradingConfiguration config;
        config.active_strategy = c.active;
        config.global.timeframe_mode = c.mode;
        c.edit(config);
        const EntryReadiness got = entry_readiness(config);
        // The configured name comes back unchanged, even for "macd_score" or a name that no
        // strategy carries.
        EXPECT_EQ(got.strategy, c.active);
        EXPECT_EQ(got.timeframe_mode, c.mode);
        EXPECT_EQ(got.can_enter, c.can_enter);
        EXPECT_EQ(got.missing, c.missing);
        EXPECT_EQ(got.ready_strategies, c.ready);
        EXPECT_EQ(got.suggested_strategy, c.suggested);
    }
}

TEST(EntryReadinessTest, AskingLogsNothingAndWritesEveryKeyInOrder) {
    core::LogCapture log;
    model::TradingConfiguration config;
    config.global.timeframe_mode = TimeframeMode::live;
    const EntryReadiness got = entry_readiness(config);
    EXPECT_FALSE(log.contains("Registered strategy")) << "asking is not registering";
    // Comparing the dumped text, not the parsed values, is what pins the key order.
    EXPECT_EQ(core::OrderedJson(got).dump(),
              R"({"strategy":"bollinger","timeframe_mode":"live","can_enter":false,"missing":"candles",)"
              R"("ready_strategies":["degen","momentum","rsi","scalping","score"],"suggested_strategy":"score"})");
    config.active_strategy = "score";
    EXPECT_EQ(core::Json(entry_readiness(config))["missing"], nullptr);
}

}  // namespace
}  // namespace vexarin::strategy::test
