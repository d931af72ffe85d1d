// The trading configuration commands through the router on a temporary
// database: the whole configuration with its defaults, one strategy's
// parameters read and replaced, the stored mode, the strategy list, and the
// answer without a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "mode_switch_fixture.hpp"

namespace vexarin::manual::mode_switch_test {
namespace {

class TradingConfigCommandsTest : public ModeSwitchFixture {
public:
    // Runs one statement through a connection of the test's own.
    // Through the pool's write worker, as every writer of the system: the
    // pool's cached settings then go too.
    void exec(const std::string& sql) {
        // A failed ASSERT leaves only exec, not the calling test: the failure is recorded and the
        // test carries on.
        auto done = run(pool_->request(database_pool::ExecuteCustomQuery{sql}));
        ASSERT_TRUE(done) << done.error();
    }
};

// In byte order, because the tests compare whole lists and both the JSON object's keys and the
// listing command come sorted.
const std::vector<std::string> kSixStrategies = {"bollinger", "degen", "momentum", "rsi", "scalping", "score"};

TEST_F(TradingConfigCommandsTest, EveryCommandAnswersAppNotInitializedWithoutAPool) {
    // Set before the first call. The arguments below are complete, so the missing pool is the
    // reason for each refusal.
    with_pool_ = false;
    const std::vector<std::pair<const char*, Json>> calls = {
        {"get_trading_configuration", Json::object()},
        {"get_strategy_config", {{"strategyName", "rsi"}}},
        {"update_strategy_config", {{"strategyName", "rsi"}, {"config", {{"entry_threshold", 1}, {"custom_params", {}}}}}},
        {"reset_strategy_to_defaults", {{"strategyName", "rsi"}}},
        {"verify_trading_mode", Json::object()},
        {"list_available_strategies", Json::object()},
        {"update_global_trading_config", {{"config", config_json("simulation")}}},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, args), "error: App not initialized");
    }
    // A save that is refused this early must not drop cached settings.
    EXPECT_EQ(invalidations_, 0);
}

TEST_F(TradingConfigCommandsTest, TheWholeConfigurationFillsInMissingRowsButNotTheActiveStrategy) {
    core::LogCapture log;
    Json document = call("get_trading_configuration");
    EXPECT_EQ(document["global_config"]["trading_mode"], "simulation");
    EXPECT_EQ(document["active_strategy"], "bollinger");  // as the set-up stores it
    EXPECT_TRUE(log.contains("📊 [CONFIG-GET] Current trading mode from DB: simulation"));

    // With the three tables empty, each part of the next answer has to come from defaults.
    exec("DELETE FROM global_trading_config");
    exec("DELETE FROM active_strategy");
    exec("DELETE FROM strategy_configs");
    // The first round finds no rows and stores the defaults; the second reads what the first
    // stored. Both must answer alike, so filling in does not alter the document. The active
    // strategy is answered as rsi both times though no row is written for it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        document = call("get_trading_configuration");
        EXPECT_EQ(document["global_config"], Json(model::GlobalTradingConfig{}));
        EXPECT_EQ(document["active_strategy"], "rsi");
        std::vector<std::string> names;
        for (const auto& [name, params] : document["strategy_configs"].items()) names.push_back(name);
        EXPECT_EQ(names, kSixStrategies);
    }
    // The defaults were stored; the active strategy was not.
    EXPECT_EQ(call("verify_trading_mode")["trading_mode"], "simulation");
    EXPECT_EQ(call("list_available_strategies"), Json(kSixStrategies));
    // Asked from the pool directly, since the command would answer its fallback rsi and hide that
    // the row is still missing. The outer check is for a successful read, the inner one for a
    // stored row.
    auto active = run(pool_->request(database_pool::GetActiveStrategy{}));
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->has_value());
}

// The configuration's answer says whether the stored strategy can buy with
// the stored data mode: the default Bollinger strategy decides on candles,
// which live data mode never builds.
TEST_F(TradingConfigCommandsTest, TheConfigurationSaysWhetherTheActiveStrategyCanEnterInTheStoredDataMode) {
    struct Row {
        const char* mode;
        const char* strategy;
        bool can_enter;
        // What stands in the way: JSON null when the strategy can enter, candles when the data
        // mode has none, strategy for conservative, a name outside the six defaults.
        Json missing;
    };
    const Row rows[] = {
        {"live", "bollinger", false, "candles"},
        {"timeframe", "bollinger", true, nullptr},
        {"live", "score", true, nullptr},
        {"live", "conservative", false, "strategy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.strategy);
        // Both statements update existing rows and would change nothing in an empty table, so the
        // set-up's rows must be there.
        exec(std::string("UPDATE global_trading_config SET timeframe_mode = '") + row.mode + "'");
        exec(std::string("UPDATE active_strategy SET strategy_name = '") + row.strategy + "'");
        const Json readiness = call("get_trading_configuration")["entry_readiness"];
        ASSERT_TRUE(readiness.is_object()) << readiness;
        EXPECT_EQ(readiness["strategy"], row.strategy);
        EXPECT_EQ(readiness["timeframe_mode"], row.mode);
        EXPECT_EQ(readiness["can_enter"], row.can_enter);
        EXPECT_EQ(readiness["missing"], row.missing);
        // The suggestion does not depend on the outcome: it is score even where the stored
        // strategy can enter.
        EXPECT_EQ(readiness["suggested_strategy"], "score");
    }
}

TEST_F(TradingConfigCommandsTest, AStrategyIsReadReplacedAndListedByItsStoredRow) {
    const Json rsi = call("get_strategy_config", {{"strategyName", "rsi"}});
    ASSERT_TRUE(rsi.is_object()) << rsi;
    EXPECT_TRUE(rsi.contains("entry_threshold"));
    EXPECT_TRUE(rsi["custom_params"].is_object());

    // The name is the user's own and the parameters mix a boolean with a number: a save needs no
    // name from the default list, and the parameters read back unchanged.
    const Json params{{"entry_threshold", 72.5}, {"custom_params", {{"ignore_stop_loss", true}, {"window", 9}}}};
    // A save that succeeds answers JSON null.
    EXPECT_EQ(call("update_strategy_config", {{"strategyName", "my own"}, {"config", params}}), nullptr);
    EXPECT_EQ(invalidations_, 1);
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "my own"}}), params);
    EXPECT_EQ(call("get_trading_configuration")["strategy_configs"]["my own"], params);
    EXPECT_EQ(call("list_available_strategies"),
              (Json{"bollinger", "degen", "momentum", "my own", "rsi", "scalping", "score"}));

    // A known name without a row is not found: the defaults are not consulted.
    exec("DELETE FROM strategy_configs WHERE strategy_name = 'rsi'");
    // The whole-configuration command fills in missing rows, so it must not be called between the
    // delete and this read. A default name without a row then gets the same words as an unknown
    // one.
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "rsi"}}), "error: Strategy 'rsi' not found");
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "Nope"}}), "error: Strategy 'Nope' not found");
}

TEST_F(TradingConfigCommandsTest, AResetStoresAndAnswersTheStrategysDefaultParameters) {
    const Json changed{{"entry_threshold", 90.0}, {"custom_params", {{"momentum_threshold", 99.0}}}};
    ASSERT_EQ(call("update_strategy_config", {{"strategyName", "momentum"}, {"config", changed}}), nullptr);
    // Taken from the model's table, so a change of the defaults needs no change here.
    const Json defaults = model::default_strategies().at("momentum");
    EXPECT_EQ(call("reset_strategy_to_defaults", {{"strategyName", "momentum"}}), defaults);
    // One for the update and one for the reset, which is a save too.
    EXPECT_EQ(invalidations_, 2);
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "momentum"}}), defaults);

    // A strategy of the user's own has no defaults to go back to: it stays as it is.
    const Json own{{"entry_threshold", 72.5}, {"custom_params", {{"window", 9}}}};
    ASSERT_EQ(call("update_strategy_config", {{"strategyName", "my own"}, {"config", own}}), nullptr);
    EXPECT_EQ(call("reset_strategy_to_defaults", {{"strategyName", "my own"}}),
              "error: Strategy 'my own' has no default parameters");
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "my own"}}), own);
}

TEST_F(TradingConfigCommandsTest, AStrategyRecordThatDoesNotReadIsRefusedAndChangesNothing) {
    // Read first, to show after the loop that none of the refused saves touched the row.
    const Json before = call("get_strategy_config", {{"strategyName", "rsi"}});
    // Both fields are required and the threshold must be a number: the text "50" is not converted.
    // A list is refused even though its first two items would fit the fields in order.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"no custom_params", {{"entry_threshold", 50}}},
        {"no entry_threshold", {{"custom_params", Json::object()}}},
        {"threshold as text", {{"entry_threshold", "50"}, {"custom_params", Json::object()}}},
        {"not an object", Json::array({50, Json::object(), 3})},
    };
    for (const auto& [name, config] : cases) {
        SCOPED_TRACE(name);
        const Json answer = call("update_strategy_config", {{"strategyName", "rsi"}, {"config", config}});
        // get<std::string>() throws on a value that is not text, so the kind is checked first.
        ASSERT_TRUE(answer.is_string());
        // rfind with position 0 matches at the start only; the words after the prefix are left
        // open.
        EXPECT_EQ(answer.get<std::string>().rfind("error: Invalid strategy config format: ", 0), 0u) << answer;
    }
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "rsi"}}), before);
    EXPECT_EQ(invalidations_, 0);
}

// Parameters the trading system's start would refuse are refused when saved,
// so that a later start is never left without its strategies.
TEST_F(TradingConfigCommandsTest, StrategyParametersThatWouldFailTheStartAreRefused) {
    struct Case {
        const char* name;
        double threshold;
        // Nothing means that the save is accepted.
        std::optional<std::string> error;
    };
    // Zero is the boundary for bollinger: 0.0 is stored and -1.0 refused, while the same -1.0
    // passes for rsi.
    const std::vector<Case> cases = {
        {"bollinger", -1.0, "error: Invalid strategy config: Entry threshold must be >= 0"},
        {"macd_score", -0.5, "error: Invalid strategy config: Entry threshold must be >= 0"},
        {"bollinger", 0.0, std::nullopt},
        {"rsi", -1.0, std::nullopt},  // the RSI strategy has no such rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.threshold));
        // For macd_score, which has no stored row, this is the not-found text; the same text after
        // the refusal shows that no row was created.
        const Json before = call("get_strategy_config", {{"strategyName", c.name}});
        const Json params{{"entry_threshold", c.threshold}, {"custom_params", Json::object()}};
        const Json answer = call("update_strategy_config", {{"strategyName", c.name}, {"config", params}});
        if (c.error) {
            EXPECT_EQ(answer, *c.error);
            EXPECT_EQ(call("get_strategy_config", {{"strategyName", c.name}}), before);
        } else {
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(call("get_strategy_config", {{"strategyName", c.name}}), params);
        }
    }
}

// Every save is handed to the running trading system after the cache is
// invalidated; when the system cannot take it up, the answer says so and the
// settings stay stored (its next reload or start takes them).
TEST_F(TradingConfigCommandsTest, ASaveTheRunningTradingSystemCannotTakeUpIsStoredAndReported) {
    // Both hooks write into one list, so the order of invalidation and hand-over can be compared.
    // Were the hand-over to come first, the system could read settings cached before the save.
    std::vector<std::string> steps;
    on_invalidate_ = [&] { steps.push_back("invalidate"); };
    services_.apply_to_trading_system = [&]() -> core::Task<core::Status> {
        steps.push_back("apply");
        co_return core::Status::failure("Configuration reload failed - lock timeout");
    };
    // The hook's own failure text follows the prefix unchanged.
    const std::string refused =
        "error: Failed to reload trading system configuration: Configuration reload failed - lock timeout";
    const Json params{{"entry_threshold", 5.0}, {"custom_params", {{"mcap_min_usd", 1.0}}}};
    Json global = config_json("simulation");
    // Set explicitly, so that the stored mode can be checked after the loop.
    global["timeframe_mode"] = "timeframe";
    const std::vector<std::pair<const char*, Json>> saves = {
        {"update_strategy_config", {{"strategyName", "score"}, {"config", params}}},
        {"reset_strategy_to_defaults", {{"strategyName", "rsi"}}},
        {"update_global_trading_config", {{"config", global}}},
    };
    for (const auto& [command, args] : saves) {
        SCOPED_TRACE(command);
        // Cleared so that each command is judged by its own two steps.
        steps.clear();
        // The three saves answer the error although their settings are stored by then, so a caller
        // must not take it as a sign that nothing changed.
        EXPECT_EQ(call(command, args), refused);
        EXPECT_EQ(steps, (std::vector<std::string>{"invalidate", "apply"}));
    }
    EXPECT_EQ(call("get_strategy_config", {{"strategyName", "score"}}), params);
    EXPECT_EQ(stored().timeframe_mode, model::TimeframeMode::timeframe);
    // The page still hears what was saved.
    const auto seen = events();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& e) { return e.name == "config-updated"; }));
}

TEST_F(TradingConfigCommandsTest, TheStoredModeIsReportedAndNeverDefaulted) {
    store_mode("real");
    core::LogCapture log;
    EXPECT_EQ(call("verify_trading_mode"),
              (Json{{"timestamp", kNow}, {"trading_enabled", true}, {"trading_mode", "real"}, {"verified", true}}));
    EXPECT_TRUE(log.contains("🔍 [VERIFY-MODE] Trading mode verified: real"));

    exec("DELETE FROM global_trading_config");
    // Unlike the whole-configuration command, this one neither answers defaults nor stores them;
    // the read below goes straight to the pool to show that the table is still without a row.
    EXPECT_EQ(call("verify_trading_mode"), "error: No configuration found");
    auto read = run(database_pool::get_global_trading_config(*pool_));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
}

TEST_F(TradingConfigCommandsTest, AnEmptyStrategyTableListsNothing) {
    exec("DELETE FROM strategy_configs");
    // The listing names rows, not known strategies, so an empty table gives an empty list and not
    // the six defaults.
    EXPECT_EQ(call("list_available_strategies"), Json::array());
}

}  // namespace
}  // namespace vexarin::manual::mode_switch_test
