/*
 * Checks how AppConfig fills its fields, by two routes. The fixture tests call from_env against a
 * temporary home, with no settings file or a broken one. The AppConfigParse tests hand
 * from_settings a key-value map directly, so they need no home and no cache reset. Between them
 * they pin down which values are kept, rewritten or replaced by a fallback.
 */
#include "app/app_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config_dir.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

class AppConfigTest : public ::testing::Test {
protected:
    // The home member is built before SetUp runs, so a directory looked up after this reset
    // belongs to this test's home.
    void SetUp() override { core::reset_config_dir_cache_for_tests(); }
    // Runs while home still exists, so the next test cannot inherit this one's cached directory.
    void TearDown() override { core::reset_config_dir_cache_for_tests(); }
    testing::TempHome home;
};

TEST_F(AppConfigTest, NoFileGivesFallbacks) {
    const AppConfig c = AppConfig::from_env();
    EXPECT_EQ(c.database_url, (home.config_dir() / "vexarin.db").string());
    EXPECT_EQ(c.websocket_url, get_default_config().at("WEBSOCKET_URL"));
    EXPECT_EQ(c.solana_rpc_url, get_default_config().at("SOLANA_RPC_URL"));
    EXPECT_EQ(c.sol_usd_stream_url, "wss://stream.binance.com:9443/ws/solusdt@trade");
    EXPECT_EQ(c.min_transactions, 50);
    EXPECT_EQ(c.min_token_age_hours, 12);
    EXPECT_EQ(c.max_retention_hours, 48);
    EXPECT_EQ(c.max_tokens_stored, 500);
    EXPECT_EQ(c.metadata_fetch_timeout_seconds, 3u);
    // A missing file gives 20.0 here, while the unreadable file below gives 1.0: the two cases
    // take different defaults.
    EXPECT_EQ(c.default_slippage, 20.0);
    EXPECT_EQ(c.default_priority_fee, 0.00005);
    EXPECT_EQ(c.default_trading_mode, "local");
}

TEST_F(AppConfigTest, UnreadableFileUsesTheDefaultsTable) {
    std::filesystem::create_directories(home.config_dir());
    // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the content is not valid
    // UTF-8.
    std::ofstream(home.config_dir() / "settings.conf", std::ios::binary) << "\xc3\x28";
    EXPECT_EQ(AppConfig::from_env().default_slippage, 1.0);
}

TEST(AppConfigParse, DatabaseUrlPrefix) {
    struct Case {
        const char* value;
        const char* path;
    };
    // A value starting with "sqlite:" loses every occurrence of it, hence the double slash in the
    // third case; otherwise an inner one stays.
    const Case cases[] = {
        {"sqlite:/data/v.db", "/data/v.db"},
        {"/data/v.db", "/data/v.db"},
        {"sqlite:/data/sqlite:/v.db", "/data//v.db"},
        {"/data/sqlite:/v.db", "/data/sqlite:/v.db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppConfig::from_settings({{"DATABASE_URL", c.value}}).database_url, c.path) << c.value;
    }
}

TEST(AppConfigParse, NumbersFallBackWhenTheyDoNotParse) {
    struct Case {
        const char* min_tx;
        std::int64_t expected;
    };
    // Signs are accepted, but the whole text must be an integer: "7.0" gives 50, as does the last
    // value, which exceeds the int64 maximum.
    for (const Case& c : {Case{"-5", -5}, Case{"+7", 7}, Case{"7.0", 50}, Case{"abc", 50}, Case{"", 50},
                          Case{"12345678901234567890", 50}}) {
        EXPECT_EQ(AppConfig::from_settings({{"MIN_TRANSACTIONS", c.min_tx}}).min_transactions, c.expected) << c.min_tx;
    }
    // The field is unsigned, so -1 falls back to 3 instead of wrapping round.
    EXPECT_EQ(AppConfig::from_settings({{"METADATA_FETCH_TIMEOUT_SECONDS", "-1"}}).metadata_fetch_timeout_seconds, 3u);
    EXPECT_EQ(AppConfig::from_settings({{"METADATA_FETCH_TIMEOUT_SECONDS", "10"}}).metadata_fetch_timeout_seconds, 10u);
    EXPECT_EQ(AppConfig::from_settings({{"DEFAULT_SLIPPAGE", "0.5"}}).default_slippage, 0.5);
    EXPECT_EQ(AppConfig::from_settings({{"DEFAULT_SLIPPAGE", "1e1"}}).default_slippage, 10.0);
    EXPECT_EQ(AppConfig::from_settings({{"DEFAULT_SLIPPAGE", "abc"}}).default_slippage, 20.0);
    // Text has no parse to fail, so a present but empty value is kept rather than becoming
    // "local".
    EXPECT_EQ(AppConfig::from_settings({{"DEFAULT_TRADING_MODE", ""}}).default_trading_mode, "");
}

TEST(AppConfigParse, AnEmptyPriceStreamUrlTurnsTheStreamOff) {
    EXPECT_EQ(AppConfig::from_settings({{"SOL_USD_STREAM_URL", ""}}).sol_usd_stream_url, "");
    EXPECT_EQ(AppConfig::from_settings({{"SOL_USD_STREAM_URL", "ws://127.0.0.1:9/ws"}}).sol_usd_stream_url,
              "ws://127.0.0.1:9/ws");
}

}  // namespace
}  // namespace vexarin::app
