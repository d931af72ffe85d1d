/*
 * Follows the MACD periods from update_macd_config into the stored macd_parameters record, and
 * from there to the token recalculation and to the view of get_macd_config. An accepted update is
 * stored, invalidates what was read before and sends an event if there is a front end; a refused
 * one does none of this. The view adds the Bollinger filters to the periods, so its tests also
 * write records and switch the active strategy directly on the write worker.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/rebuild_settings.hpp"
#include "database/custom_configs.hpp"
#include "manual/settings_fixture.hpp"

namespace vexarin::manual::test {
namespace {

class MacdCommandsTest : public SettingsCommandTest {
protected:
    core::Json update(std::int64_t fast, std::int64_t slow, std::int64_t signal) {
        return call("update_macd_config", {{"fastPeriod", fast}, {"slowPeriod", slow}, {"signalPeriod", signal}});
    }

    // Bypasses the command and its range checks, so a test can store filter members or a period of
    // -3. A failed ASSERT leaves just the lambda; the test itself runs on with the failure
    // recorded.
    void store_record(const core::Json& record) {
        on_worker(database_pool::Worker::write, [record](database::Database& db) {
            ASSERT_TRUE(database::write_custom_config(db, "macd_parameters", record));
        });
    }

    void activate(const std::string& strategy, core::Json custom_params) {
        on_worker(database_pool::Worker::write, [=](database::Database& db) {
            ASSERT_TRUE(db.save_strategy_config(strategy, {50.0, custom_params}));
            ASSERT_TRUE(db.set_active_strategy(strategy));
        });
    }
};

TEST_F(MacdCommandsTest, PeriodsOutsideTheAcceptedRangesAreRefusedAndNothingIsStored) {
    struct Case {
        std::int64_t fast, slow, signal;
        const char* error;
    };
    // The cases also fix the order of the checks: fast against slow, then signal above 0, then the
    // range. So 30, 20, 0 breaks two rules and is answered with the first, and 0, 1, 1 passes two
    // checks before the range refuses it.
    const std::vector<Case> cases = {
        {26, 26, 9, "Fast period must be less than slow period"},
        {30, 20, 0, "Fast period must be less than slow period"},
        {12, 26, 0, "Signal period must be greater than 0"},
        {0, 1, 1, "MACD periods must be between 1 and 1000"},
        {12, 1001, 9, "MACD periods must be between 1 and 1000"},
        {12, 26, 1001, "MACD periods must be between 1 and 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::int64_t>{c.fast, c.slow, c.signal}));
        EXPECT_EQ(update(c.fast, c.slow, c.signal), "error: " + std::string(c.error));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM custom_configs WHERE key = 'macd_parameters'"), 0);
    EXPECT_EQ(invalidations_, 0);
    EXPECT_TRUE(app_.events().empty());
    // A negative number never reaches the command.
    EXPECT_NE(update(-1, 26, 9), core::Json(nullptr));
}

TEST_F(MacdCommandsTest, AnUpdateReachesTheTokenRecalculationAndTheFrontEnd) {
    // The recalculation has read (and may keep) the default before the change.
    EXPECT_EQ(run(cache::load_macd_config(pool_)), (cache::MacdPeriods{12, 26, 9}));

    // Both ends of the range, 1 and 1000, are accepted, next to the 0 and 1001 refused in the test
    // above.
    EXPECT_EQ(update(1, 1000, 1000), "MACD configuration updated: (1, 1000, 1000)");
    EXPECT_EQ(update(5, 35, 5), "MACD configuration updated: (5, 35, 5)");
    // A default kept from the first read would still give 12, 26, 9 here; the invalidation after
    // each update prevents that.
    EXPECT_EQ(run(cache::load_macd_config(pool_)), (cache::MacdPeriods{5, 35, 5}));
    EXPECT_EQ(invalidations_, 2);
    ASSERT_EQ(app_.named("macd-config-updated").size(), 2u);
    EXPECT_EQ(app_.named("macd-config-updated").back().payload,
              (core::Json{{"fast_period", 5}, {"slow_period", 35}, {"signal_period", 5}}));

    // Without a front end the update succeeds all the same, and the number of events stays at two.
    with_app_ = false;
    EXPECT_EQ(update(12, 26, 9), "MACD configuration updated: (12, 26, 9)");
    EXPECT_EQ(app_.named("macd-config-updated").size(), 2u);
}

TEST_F(MacdCommandsTest, TheViewShowsThePeriodsInUseWithTheBollingerFilters) {
    const core::Json filter_defaults = {{"min_transaction_count", 19.0},
                                        {"min_total_volume", 13.8},
                                        {"max_candles_since_cross", 2},
                                        {"min_market_cap", 8000}};
    auto with = [&](core::Json periods, const core::Json& filters) {
        periods.update(filters);
        return periods;
    };

    // Nothing stored: what the recalculation computes with, whatever is active.
    activate("bollinger", {{"min_market_cap", 12000}});
    EXPECT_EQ(call("get_macd_config"),
              with({{"fast_period", 12}, {"slow_period", 26}, {"signal_period", 9}}, filter_defaults));

    // With a record stored, the filters come from three places: 4.5 from the record itself, 12000
    // from the active Bollinger strategy, and the other two from the defaults.
    store_record({{"fast_period", 8}, {"slow_period", 21}, {"signal_period", 5}, {"min_total_volume", 4.5}});
    auto expected = with({{"fast_period", 8}, {"slow_period", 21}, {"signal_period", 5}}, filter_defaults);
    expected["min_market_cap"] = 12000;
    expected["min_total_volume"] = 4.5;
    EXPECT_EQ(call("get_macd_config"), expected);

    // Once another strategy is active, the Bollinger value 12000 no longer counts and the default
    // 8000 returns, while 4.5 stays because it belongs to the record.
    activate("rsi", core::Json::object());
    expected["min_market_cap"] = 8000;
    EXPECT_EQ(call("get_macd_config"), expected);

    // A damaged member shows the period the recalculation falls back to.
    store_record({{"fast_period", -3}, {"slow_period", 21}, {"signal_period", 5}});
    auto damaged = call("get_macd_config");
    // The expected value is taken from the recalculation's own function instead of a fixed number,
    // so the test fails if the view and the calculation ever fall back differently.
    EXPECT_EQ(damaged["fast_period"], cache::macd_periods_from_json({{"fast_period", -3}}).fast);
}

TEST_F(MacdCommandsTest, AnUnreadableRecordIsReported) {
    side().exec("INSERT OR REPLACE INTO custom_configs (key, config, updated_at) "
                "VALUES ('macd_parameters', 'not json', 1)");
    const auto answer = call("get_macd_config");
    ASSERT_TRUE(answer.is_string());
    // Compares the beginning alone, since the parser's own description of the error follows it.
    EXPECT_TRUE(answer.get<std::string>().starts_with("error: Failed to get MACD config: JSON parse error: "))
        << answer;
}

}  // namespace
}  // namespace vexarin::manual::test
