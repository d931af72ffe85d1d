/*
 * Checks the command that wipes the stored data, and the command that reports row counts and the
 * database size. The wipe deletes the rows and answers; a follow-up then waits for any running
 * load, empties the token cache and rebuilds it, while the fixture records the loading stages. A
 * test therefore looks at the rows right after the call, but has to run settle() before it can
 * expect the final stages or an empty cache. For the size, a file of known length is configured,
 * and two small tests cover the size text and the path taken from the database URL.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/config_dir.hpp"
#include "core/log.hpp"
#include "manual/settings_fixture.hpp"

namespace vexarin::manual::test {
namespace {

class ClearAllDataTest : public SettingsCommandTest {
protected:
    void SetUp() override {
        SettingsCommandTest::SetUp();
        // This token shows what has happened to the cache: it must be gone when the rebuild
        // starts, and still be there while a load runs or after a failed wipe.
        cache::insert_cached_token_mem("cached-mint", cache::test::token_with_score("cached-mint", 1.0));
    }

    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    std::int64_t stored_rows() {
        return count("SELECT (SELECT COUNT(*) FROM trades) + (SELECT COUNT(*) FROM raw_transactions) + "
                     "(SELECT COUNT(*) FROM tokens_metadata)");
    }
    // Rows of the settings tables, which a wipe must leave alone; tests compare the sum with its
    // value before the call.
    std::int64_t kept_rows() {
        return count("SELECT (SELECT COUNT(*) FROM config) + (SELECT COUNT(*) FROM strategy_configs) + "
                     "(SELECT COUNT(*) FROM custom_configs) + (SELECT COUNT(*) FROM global_trading_config)");
    }
};

TEST_F(ClearAllDataTest, ClearsTheStoreTellsTheFrontEndAndRebuildsTheCacheAfterwards) {
    // Without rows to begin with, the zero expected after the wipe would prove nothing.
    ASSERT_GT(stored_rows(), 0);
    const auto kept = kept_rows();
    // The second round wipes a store that is already empty, and must answer, send its events and
    // rebuild just like the first.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(call("clear_all_database_data"), "All database data cleared successfully");
        EXPECT_EQ(stored_rows(), 0);
        EXPECT_EQ(kept_rows(), kept);
        settle();
        EXPECT_EQ(stages_, (std::vector<std::string>{"start", "cache phase", "complete"}));
        stages_.clear();
    }
    // The rebuild found the cache already emptied.
    EXPECT_EQ(cached_at_rebuild_, (std::vector<bool>{false, false}));

    const std::vector<std::string> once = {"global-cache-reset", "cache-cleared", "trades-cleared"};
    auto twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(app_.names(), twice);
    // Indices 0 to 2 are the first round's events; those of the second round are compared by name
    // above.
    const auto events = app_.events();
    EXPECT_EQ(events[0].payload, (core::Json{{"action", "clear_all_data"},
                                             {"affected", {"tokens", "trades", "transactions", "metadata", "stats"}},
                                             {"timestamp", kNow}}));
    EXPECT_EQ(events[1].payload, (core::Json{{"count", 0}, {"timestamp", kNow}, {"tokens", core::Json::array()}}));
    EXPECT_EQ(events[2].payload, (core::Json{{"count", 0}, {"timestamp", kNow}, {"trades", core::Json::array()}}));
}

// A real position still open holds tokens in the wallet: the wipe keeps it,
// with its token's rows, and says so as clear_trades does. The trade lists
// are not empty afterwards, so no "trades-cleared" claims they are.
TEST_F(ClearAllDataTest, OpenRealTradesAndTheirTokensStay) {
    // Turns the fixture's open trade, which holds MintA, into a real one before the wipe.
    side().exec("UPDATE trades SET mode = 'real' WHERE id = 't-open'");
    core::LogCapture log;
    EXPECT_EQ(call("clear_all_database_data"),
              "All database data cleared successfully; kept 1 open real trades: close them before clearing them");
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id = 't-open' AND status = 'open'"), 1);
    // Each count for MintA is paired with the table's total. Equal numbers, 1 and 1 here and 3 and
    // 3 below, mean that the rows of the other tokens are gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata WHERE mint = 'MintA'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE mint = 'MintA'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 3);
    EXPECT_TRUE(log.contains("✅ All database data cleared; kept 1 open real trades"));
    settle();
    EXPECT_EQ(stages_, (std::vector<std::string>{"start", "cache phase", "complete"}));
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"global-cache-reset", "cache-cleared"}));
}

TEST_F(ClearAllDataTest, TheCacheWaitsForARunningLoadBeforeItIsEmptied) {
    scan_running_ = true;
    // The answer does not wait for the load; the follow-up alone does.
    EXPECT_EQ(call("clear_all_database_data"), "All database data cleared successfully");
    settle(std::chrono::seconds(10));
    // The load still runs: what it caches now would outlive a clear.
    EXPECT_TRUE(cache::get_cached_token_mem("cached-mint"));
    EXPECT_EQ(stages_, (std::vector<std::string>{"start"}));

    // Ending the load lets the waiting follow-up go on from "start" without a second call.
    scan_running_ = false;
    settle();
    EXPECT_FALSE(cache::get_cached_token_mem("cached-mint"));
    EXPECT_EQ(stages_, (std::vector<std::string>{"start", "cache phase", "complete"}));
}

TEST_F(ClearAllDataTest, AFailedRebuildStillEndsTheLoadingDialog) {
    core::LogCapture log;
    // The rebuild fails after the rows are deleted and the command has answered, so the failure
    // can reach the log but no longer the answer.
    rebuild_outcome_ = core::Status::failure("Database pool not available");
    with_app_ = false;
    EXPECT_EQ(call("clear_all_database_data"), "All database data cleared successfully");
    settle();
    // "force complete" takes the place of "complete" here; with neither, the loading dialog would
    // stay open.
    EXPECT_EQ(stages_, (std::vector<std::string>{"start", "cache phase", "force complete"}));
    EXPECT_TRUE(log.contains("Failed to reinitialize cache after clear all data: Database pool not available"));
    EXPECT_EQ(stored_rows(), 0);
    EXPECT_TRUE(app_.events().empty());
}

TEST_F(ClearAllDataTest, AFailingDeleteChangesNothing) {
    const auto before = count("SELECT COUNT(*) FROM trades");
    const auto transactions = count("SELECT COUNT(*) FROM raw_transactions");
    // With one table missing, its delete fails. The unchanged counts below show that the wipe is
    // all or nothing: trades and transactions keep their rows even if their deletes ran first.
    side().exec("DROP TABLE tokens_metadata");
    EXPECT_EQ(call("clear_all_database_data"), "error: Clear all data failed: no such table: tokens_metadata");
    settle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), transactions);
    // Nothing that follows a wipe may start after a failed one: no loading stage, no event, and
    // the cache keeps its token.
    EXPECT_TRUE(stages_.empty());
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(cache::get_cached_token_mem("cached-mint"));
}

// ---- detailed database figures ---------------------------------------------------

TEST(DatabaseSizeTextTest, TheUnitChangesAboveEachPowerOf1024) {
    // A unit is left only when its limit is exceeded: 1024 is still given in bytes, and 1025 /
    // 1024 is rounded to 1.00 KB. In the same way 1,048,576 reads 1024.00 KB, and 5,767,168 /
    // 1,048,576 gives 5.50 MB.
    const std::vector<std::pair<std::uintmax_t, std::string>> cases = {
        {0, "0 bytes"},          {1024, "1024 bytes"},          {1025, "1.00 KB"},
        {1'048'576, "1024.00 KB"}, {1'048'577, "1.00 MB"}, {5'767'168, "5.50 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_db_size(bytes), text) << bytes;
}

TEST(DatabaseUrlTest, TheFileIsTheUrlWithoutItsPrefix) {
    // The start of the URL decides. If it begins with "sqlite:", a later occurrence is removed as
    // well, so /data/sqlite:x.db becomes /data/x.db; a URL beginning with "file:" is returned
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sqlite:/tmp/x.db", "/tmp/x.db"},
        {"/tmp/x.db", "/tmp/x.db"},
        {"sqlite:", ""},
        {"sqlite:/data/sqlite:x.db", "/data/x.db"},
        {"file:/tmp/sqlite:x.db", "file:/tmp/sqlite:x.db"},
    };
    for (const auto& [url, path] : cases) EXPECT_EQ(core::database_path_from_url(url), path) << url;
}

class DatabaseStatsTest : public SettingsCommandTest {};

TEST_F(DatabaseStatsTest, CountsComeFromThePoolAndTheSizeFromTheConfiguredFile) {
    const auto measured = home_.path() / "measured.db";
    // The unnamed stream is closed at the end of this statement, so all 2048 bytes are in the file
    // before the command measures it.
    std::ofstream(measured) << std::string(2048, 'x');

    struct Case {
        std::optional<std::string> database_url;
        const char* db_size;
    };
    // The address works with or without its prefix. An empty path or a missing file gives
    // "Unknown" instead of an error, and the row counts stay the same because they don't depend on
    // this setting.
    const std::vector<Case> cases = {
        {"sqlite:" + measured.string(), "2.00 KB"},
        {measured.string(), "2.00 KB"},
        {"sqlite:", "Unknown"},
        {"sqlite:" + (home_.path() / "missing.db").string(), "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database_url.value_or("(none)"));
        settings_.clear();
        if (c.database_url) settings_["DATABASE_URL"] = *c.database_url;
        // Runs the request without call(), because the reply's raw text is needed to compare the
        // order of the members.
        shell::CommandRequest request;
        request.command = "get_database_stats_detailed";
        const auto reply = testing::run_command(router_, io_, clock_, std::move(request));
        ASSERT_TRUE(reply.ok) << reply.text;
        // The members in their written order.
        EXPECT_EQ(reply.text, core::dump_json(core::OrderedJson(
                                  {{"tokens", 3}, {"transactions", 4}, {"metadata", 0}, {"db_size", c.db_size}})));
    }
    // Without a setting the default file in the configuration directory is the pool's own.
    settings_.clear();
    // The real file's size is not fixed, so the test asks just that one was found.
    EXPECT_NE(call("get_database_stats_detailed")["db_size"], "Unknown");
}

}  // namespace
}  // namespace vexarin::manual::test
