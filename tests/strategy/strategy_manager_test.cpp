/*
 * Checks how StrategyManager turns a trading configuration into a set of strategies and passes buy
 * and sell questions to the active one. initialize_from_config builds a new set and puts it in
 * place only if the whole registration succeeds; snapshot hands out the current set, which stays
 * usable after a replacement. Strategies whose key and parameters did not change are carried over
 * with their memory of tokens. The managers get a null pool, so these tests need no database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "strategy/bollinger_strategy.hpp"
#include "strategy/live_record_strategies.hpp"
#include "strategy/score_strategy.hpp"
#include "strategy/strategy_fixture.hpp"
#include "strategy/strategy_manager.hpp"

namespace vexarin::strategy::test {
namespace {

// The active name is not checked against the map, which lets a test activate a strategy that has
// no entry.
model::TradingConfiguration config_with(std::string active,
                                        std::unordered_map<std::string, model::StrategyParameters> strategies) {
    model::TradingConfiguration config;
    config.active_strategy = std::move(active);
    config.strategies = std::move(strategies);
    return config;
}

std::vector<std::string> names(const StrategySet& set) {
    std::vector<std::string> out;
    for (const auto& s : set.strategies) out.emplace_back(s->name());
    return out;
}

// The configuration starts from its defaults, and emplace adds a key only if it is absent. An
// unknown key costs a warning and is skipped; it does not fail the registration.
TEST(StrategyManagerTest, RegistersEveryKnownKeyInKeyOrder) {
    core::LogCapture log;
    StrategyManager manager(nullptr);
    auto config = model::TradingConfiguration{};
    config.strategies.emplace("macd_score", model::StrategyParameters{10.0, core::Json::object()});
    config.strategies.emplace("conservative", model::StrategyParameters{10.0, core::Json::object()});
    ASSERT_TRUE(manager.initialize_from_config(config));
    const auto set = manager.snapshot();
    // The map is unordered, so this fixed order has to come from the manager sorting the keys. The
    // third entry is the one from "macd_score", which reports the name "bollinger" too, and
    // "conservative" has left no entry.
    EXPECT_EQ(names(*set), (std::vector<std::string>{"bollinger", "degen", "bollinger", "momentum", "rsi", "scalping",
                                                     "score"}));
    EXPECT_EQ(set->active_strategy, "bollinger");
    // Of the two objects named "bollinger" the first registered answers: the
    // one from the "bollinger" key, threshold 60.
    auto* active = dynamic_cast<MacdScoreStrategy*>(set->active().get());
    // The cast gives null if another type answers, so this guards the access to params() below.
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->params().entry_threshold, 60.0);
    EXPECT_TRUE(log.contains("⚠️ Unknown strategy type: conservative"));
    EXPECT_TRUE(log.contains("🎯 Registered strategy: score (entry: 60, mcap: $10000, retrace: 10%)"));
    EXPECT_TRUE(log.contains("🎲 Registered strategy: degen (Bollinger momentum)"));
    EXPECT_TRUE(log.contains("✅ Registered strategy: bollinger (legacy name: macd_score)"));
    EXPECT_TRUE(log.contains("✅ Registered strategy: momentum"));
    EXPECT_TRUE(log.contains("✅ Active strategy set to: bollinger"));
}

// The 0.0 passed as the general entry threshold plays no part for the score strategy: without
// custom parameters its threshold is 60, not 0.
TEST(StrategyManagerTest, ScoreParametersComeFromItsCustomParameters) {
    struct Case {
        const char* name;
        core::Json custom;
        double entry, mcap, retrace;
    };
    // Unsigned, signed and floating numbers are all accepted, and -1 is taken as it stands. A
    // string, a boolean or a null is not converted: "70" gives the default 60, not 70.
    const Case cases[] = {
        {"all given, of every number kind", {{"score_entry_threshold", 70u}, {"mcap_min_usd", -1}, {"exit_retrace_pct", 12.5}},
         70.0, -1.0, 12.5},
        {"absent", core::Json::object(), 60.0, 10000.0, 10.0},
        {"wrong types", {{"score_entry_threshold", "70"}, {"mcap_min_usd", true}, {"exit_retrace_pct", nullptr}},
         60.0, 10000.0, 10.0},
        {"no object at all", nullptr, 60.0, 10000.0, 10.0},
    };
    for (const auto& c : cases) {
        StrategyManager manager(nullptr);
        ASSERT_TRUE(manager.initialize_from_config(config_with("score", {{"score", {0.0, c.custom}}}))) << c.name;
        // The snapshot is a temporary, gone at the end of this statement. The plain pointer stays
        // valid because the manager still holds the same set while the loop body runs.
        auto* score = dynamic_cast<ScoreStrategy*>(manager.snapshot()->active().get());
        ASSERT_NE(score, nullptr) << c.name;
        EXPECT_EQ(score->entry_threshold(), c.entry) << c.name;
        EXPECT_EQ(score->mcap_min_usd(), c.mcap) << c.name;
        EXPECT_EQ(score->exit_retrace_pct(), c.retrace) << c.name;
    }
}

// The old name "macd_score" works both as a key and as the active name, and each combination ends
// at the strategy named "bollinger". An active name without a registered strategy is no error: the
// initialisation succeeds and active() is null.
TEST(StrategyManagerTest, AliasesAndMissingStrategies) {
    struct Case {
        const char* name;
        std::string active;
        std::unordered_map<std::string, model::StrategyParameters> strategies;
        // Compared with the strategy's own name, which for an alias differs from the name in the
        // configuration.
        const char* answering;  // nullptr: nobody answers
    };
    const model::StrategyParameters any{50.0, core::Json::object()};
    const Case cases[] = {
        {"legacy name answered by bollinger", "macd_score", {{"bollinger", any}}, "bollinger"},
        {"legacy key registers bollinger", "bollinger", {{"macd_score", any}}, "bollinger"},
        {"legacy key and legacy name", "macd_score", {{"macd_score", any}}, "bollinger"},
        {"active strategy not in the map", "rsi", {{"momentum", any}}, nullptr},
        {"empty name", "", {{"momentum", any}}, nullptr},
        {"unknown name", "conservative", {{"conservative", any}}, nullptr},
    };
    for (const auto& c : cases) {
        StrategyManager manager(nullptr);
        ASSERT_TRUE(manager.initialize_from_config(config_with(c.active, c.strategies))) << c.name;
        const auto active = manager.snapshot()->active();
        if (c.answering) {
            ASSERT_NE(active, nullptr) << c.name;
            EXPECT_EQ(active->name(), c.answering) << c.name;
        } else {
            EXPECT_EQ(active, nullptr) << c.name;
        }
    }
}

// Without a configuration the active name is empty and no strategy is found. Both questions still
// succeed and carry a negative answer, so a caller does not see an error. The refused buy is
// reported on the console, the refused sell in the log, hence the two captures.
TEST(StrategyManagerTest, AnUninitialisedManagerNeitherBuysNorSells) {
    StrategyManager manager(nullptr);
    ConsoleCapture console;
    core::LogCapture log;
    auto buy = run_now(manager.should_buy(token("m", 99.0, 1e9), nullptr));
    ASSERT_TRUE(buy);
    EXPECT_FALSE(buy->approved);
    EXPECT_FALSE(buy->candles || buy->indicators);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"⚠️ Active strategy '' not found, defaulting to NO BUY"});
    auto sell = run_now(manager.should_sell(token("m"), -90.0, 50.0));
    ASSERT_TRUE(sell);
    // A default ExitDecision is the answer for not selling, so the comparison also shows that no
    // reason was filled in.
    EXPECT_EQ(*sell, ExitDecision{});
    EXPECT_TRUE(log.contains("⚠️ Active strategy '' not found, defaulting to NO SELL"));
}

// Two strategies are registered and only "scalping" is active; the text of the sell reason shows
// which one answered.
TEST(StrategyManagerTest, QuestionsGoToTheActiveStrategy) {
    StrategyManager manager(nullptr);
    ASSERT_TRUE(manager.initialize_from_config(config_with(
        "scalping", {{"scalping", {35.0, core::Json::object()}}, {"momentum", {45.0, core::Json::object()}}})));
    ConsoleCapture console;
    auto buy = run_now(manager.should_buy(token("m", 45.0), nullptr));
    ASSERT_TRUE(buy);
    EXPECT_TRUE(buy->approved);
    // An approval need not bring market data with it: here both candles and indicators stay empty.
    EXPECT_FALSE(buy->candles || buy->indicators);
    // A gain of 8 meets the target of 8 exactly, so the limit itself already sells.
    auto sell = run_now(manager.should_sell(token("m"), 8.0, 8.0));
    ASSERT_TRUE(sell);
    EXPECT_EQ(sell->reason, "Quick profit target: 8.00% >= 8.00%");
}

// One bad entry beside a good one must leave the manager as it was, with neither the new active
// name nor the valid "momentum" taken over.
TEST(StrategyManagerTest, AFailingRegistrationChangesNothing) {
    StrategyManager manager(nullptr);
    ASSERT_TRUE(manager.initialize_from_config(config_with("rsi", {{"rsi", {60.0, core::Json::object()}}})));
    const auto before = manager.snapshot();

    core::LogCapture log;
    // Both keys build the same kind of strategy, so the negative threshold has to be refused under
    // either.
    for (const char* key : {"bollinger", "macd_score"}) {
        auto failed = manager.initialize_from_config(
            config_with("momentum", {{"momentum", {45.0, core::Json::object()}}, {key, {-1.0, core::Json::object()}}}));
        ASSERT_FALSE(failed) << key;
        EXPECT_EQ(failed.error(), "Entry threshold must be >= 0");
        // Compares pointers: the manager still holds the very set it had, not an equal copy.
        EXPECT_EQ(manager.snapshot(), before) << key;
        EXPECT_EQ(manager.active_strategy(), "rsi");
    }
    EXPECT_TRUE(log.contains("❌ Failed to validate Bollinger strategy config: Entry threshold must be >= 0"));
}

TEST(StrategyManagerTest, AnEvaluationKeepsTheSetItStartedOn) {
    StrategyManager manager(nullptr);
    ASSERT_TRUE(manager.initialize_from_config(config_with("score", {{"score", {0.0, core::Json::object()}}})));
    // Held across the second registration, as an evaluation would that began before the settings
    // changed.
    const auto old_set = manager.snapshot();
    const auto old_score = old_set->active();
    ASSERT_TRUE(manager.initialize_from_config(config_with("rsi", {{"rsi", {60.0, core::Json::object()}}})));
    // The replaced strategy lives on for whoever still holds the old set, with its state.
    EXPECT_EQ(old_score->name(), "score");
    // 70 crosses the default threshold of 60 and 20000 clears the default minimum of 10000, so the
    // replaced strategy still decides as before.
    ASSERT_TRUE(*run_now(old_score->should_enter(token("m", 70.0, 20000.0), nullptr)));
    EXPECT_EQ(manager.snapshot()->active()->name(), "rsi");
    // The active name belongs to the set, so whoever holds the old one sees a name and strategies
    // that match.
    EXPECT_EQ(old_set->active_strategy, "score");
}

// A registration after a save of the settings: a strategy registered again
// with the key and parameters it had stays the same object, and remembers
// what it learnt of the tokens; a changed or renamed entry is built anew.
TEST(StrategyManagerTest, ARegistrationKeepsAStrategyWhoseSettingsAreUnchanged) {
    // The threshold of 50 lies under the default 60, so the 55 used below is a crossing only if
    // this parameter is applied.
    const model::StrategyParameters kept{0.0, core::Json{{"score_entry_threshold", 50.0}}};
    struct Case {
        const char* name;
        const char* key;
        model::StrategyParameters params;
        bool same_object;
    };
    // Either half of the parameters is enough to break the match, even the entry_threshold that
    // the score strategy does not use. With "macd_score" the parameters are equal but the key
    // differs, and it builds another type.
    const Case cases[] = {
        {"same key and parameters", "score", kept, true},
        {"another threshold", "score", {0.0, core::Json{{"score_entry_threshold", 40.0}}}, false},
        {"another entry_threshold", "score", {1.0, core::Json{{"score_entry_threshold", 50.0}}}, false},
        {"the legacy key of another strategy", "macd_score", kept, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrategyManager manager(nullptr);
        ASSERT_TRUE(manager.initialize_from_config(
            config_with("score", {{"score", kept}, {"rsi", {60.0, core::Json::object()}}})));
        // Holding the old strategy keeps its memory in use, so one built anew cannot get the same
        // address and pass for it in the comparison below.
        const auto before = manager.snapshot()->active();
        // The score strategy remembers the crossing of 50 for this token.
        ASSERT_TRUE(*run_now(before->should_enter(token("m", 55.0, 20000.0), nullptr)));

        // Makes "rsi" active in between: a strategy has to survive a registration in which it is
        // present but not the active one.
        ASSERT_TRUE(manager.initialize_from_config(
            config_with("rsi", {{c.key, c.params}, {"rsi", {60.0, core::Json::object()}}})));
        ASSERT_TRUE(manager.initialize_from_config(
            config_with("score", {{c.key, c.params}, {"rsi", {60.0, core::Json::object()}}})));
        const auto after = manager.snapshot();
        ASSERT_EQ(after->strategies.size(), 2u);
        // Looks through the set instead of asking active(), which is null in the "macd_score" case
        // because no "score" is registered there. The position varies as well: keys are sorted, so
        // "score" comes after "rsi" and "macd_score" before it. The size asserted above makes both
        // indexes valid.
        const bool kept_object = after->strategies[0] == before || after->strategies[1] == before;
        EXPECT_EQ(kept_object, c.same_object);
        // A strategy built anew would see 56 as a first sighting above 50 and buy; the kept one
        // remembers the 55.
        if (c.same_object) {
            // No second crossing for a token it already saw cross.
            EXPECT_FALSE(*run_now(after->active()->should_enter(token("m", 56.0, 20000.0), nullptr)));
        }
    }
}

}  // namespace
}  // namespace vexarin::strategy::test
