// The MACD periods and the timeframe a rebuild reads through the pool, with
// their defaults for every way the settings can be missing or broken.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>

#include "cache/rebuild_settings.hpp"
#include "core/json.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/pool_fixture.hpp"
#include "model/trading_config.hpp"

namespace vexarin::cache {
namespace {

// Pins how the rebuild obtains its MACD periods and timeframe, in two layers. The parameterized
// suite parses a JSON text and hands it straight to macd_periods_from_json, without a database.
// The fixture suite stores rows through the pool and reads them back with load_macd_config and
// load_timeframe_config, so it also covers absent rows, failed reads and a null pool. Two sets of
// defaults must stay apart: 30, 100 and 50 fill in for single fields of a value that was read,
// while 12, 26 and 9 apply when no value could be read.
struct PeriodsCase {
    std::string name;
    std::string stored;
    MacdPeriods expected;
};

class MacdPeriodsFromJson : public ::testing::TestWithParam<PeriodsCase> {};
// The text has to parse before the conversion is tested, so each case is valid JSON, even the ones
// that are not objects.
TEST_P(MacdPeriodsFromJson, TakesNonNegativeIntegersElseFallbacks) {
    auto json = core::parse_json(GetParam().stored);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(macd_periods_from_json(*json), GetParam().expected);
}
// Each field falls back on its own: in "Negative" the fast period -1 becomes 30 while 26 and 9 are
// kept. Zero counts as a given value, and 12.0 is refused although it is whole, because only JSON
// integers are taken. "Huge" is the largest unsigned 64-bit value and must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacdPeriodsFromJson,
    ::testing::Values(
        PeriodsCase{"AllThree", R"({"fast_period":5,"slow_period":35,"signal_period":5})", {5, 35, 5}},
        PeriodsCase{"OnlyFast", R"({"fast_period":8})", {8, 100, 50}},
        PeriodsCase{"Empty", "{}", {30, 100, 50}},
        PeriodsCase{"Zero", R"({"fast_period":0,"slow_period":0,"signal_period":0})", {0, 0, 0}},
        PeriodsCase{"Negative", R"({"fast_period":-1,"slow_period":26,"signal_period":9})", {30, 26, 9}},
        PeriodsCase{"Fractional", R"({"fast_period":12.5,"slow_period":26,"signal_period":9})", {30, 26, 9}},
        PeriodsCase{"WholeFloat", R"({"fast_period":12.0,"slow_period":26,"signal_period":9})", {30, 26, 9}},
        PeriodsCase{"Text", R"({"fast_period":"12","slow_period":26,"signal_period":9})", {30, 26, 9}},
        PeriodsCase{"Huge", R"({"fast_period":18446744073709551615})", {UINT64_MAX, 100, 50}},
        PeriodsCase{"NotAnObject", "[12, 26, 9]", {30, 100, 50}},
        PeriodsCase{"Null", "null", {30, 100, 50}},
        PeriodsCase{"OtherKeysIgnored", R"({"fast":1,"slow_period":40})", {30, 40, 50}}),
    [](const auto& info) { return info.param.name; });

class RebuildSettingsOnStore : public database_pool::test::PoolTest {
protected:
    // Through the pool's write worker, as every writer of the running
    // system: the pool's cached answers then forget the row.
    void put_custom(const std::string& key, const std::string& text) {
        // The key and the text are pasted between single quotes in the SQL, so neither may contain
        // one. REPLACE lets a test store the same key twice.
        auto stored = run(pool_->request(database_pool::ExecuteCustomQuery{"INSERT OR REPLACE INTO custom_configs (key, config, updated_at) VALUES ('" + key + "', '" + text +
                        "', 0)"}));
        ASSERT_TRUE(stored) << stored.error();
    }
    // Both fields are set on a fresh default configuration, so nothing carries over from an
    // earlier save.
    void save_global(model::TimeframeMode mode, std::uint64_t seconds) {
        model::GlobalTradingConfig config;
        config.timeframe_mode = mode;
        config.timeframe_seconds = seconds;
        auto saved = run(pool_->request(database_pool::SaveGlobalTradingConfig{config}));
        ASSERT_TRUE(saved) << saved.error();
    }
    MacdPeriods macd() { return run(load_macd_config(pool_)); }
    std::uint64_t timeframe() { return run(load_timeframe_config(pool_)); }
};

TEST_F(RebuildSettingsOnStore, MacdPeriodsFromTheCustomConfiguration) {
    EXPECT_EQ(macd(), (MacdPeriods{12, 26, 9}));  // no row
    put_custom("macd", R"({"fast_period":1})");  // another key is not read
    EXPECT_EQ(macd(), (MacdPeriods{12, 26, 9}));
    put_custom("macd_parameters", R"({"fast_period":8})");
    // The row exists, so the missing fields take 100 and 50 and not the 26 and 9 of the case
    // without a row.
    EXPECT_EQ(macd(), (MacdPeriods{8, 100, 50}));
    put_custom("macd_parameters", "not json");  // a failed read
    EXPECT_EQ(macd(), (MacdPeriods{12, 26, 9}));
    EXPECT_EQ(run(load_macd_config(nullptr)), (MacdPeriods{12, 26, 9}));
}

TEST_F(RebuildSettingsOnStore, TimeframeOnlyInTimeframeMode) {
    EXPECT_EQ(timeframe(), 0u);  // no row
    save_global(model::TimeframeMode::timeframe, 15);
    EXPECT_EQ(timeframe(), 15u);
    // The 15 seconds are stored again, so the 0 that follows comes from the mode alone.
    save_global(model::TimeframeMode::live, 15);
    EXPECT_EQ(timeframe(), 0u);
    save_global(model::TimeframeMode::timeframe, 0);
    EXPECT_EQ(timeframe(), 0u);
    EXPECT_EQ(run(load_timeframe_config(nullptr)), 0u);
}

TEST_F(RebuildSettingsOnStore, ReadFailuresGiveTheDefaults) {
    // Both settings first get values that differ from the defaults; otherwise the checks after the
    // drop could not tell a failed read from a successful one.
    save_global(model::TimeframeMode::timeframe, 30);
    put_custom("macd_parameters", R"({"fast_period":8})");
    side().exec("DROP TABLE custom_configs");
    side().exec("DROP TABLE global_trading_config");
    database_pool::test::forget_cached_answers(*pool_);  // dropped behind the pool's back
    EXPECT_EQ(macd(), (MacdPeriods{12, 26, 9}));
    EXPECT_EQ(timeframe(), 0u);
}

}  // namespace
}  // namespace vexarin::cache
