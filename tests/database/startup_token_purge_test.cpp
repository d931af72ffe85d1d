// The start-up purge of tokens that never traded, against every form the
// last-activity file can take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/config_dir.hpp"
#include "database/token_retention.hpp"
#include "token_cleanup_fixtures.hpp"

namespace vexarin::database::test::token_cleanup {
namespace {

using Mints = std::set<std::string>;

// Sets the age of seeded tokens against the last activity and checks which ones the purge deletes.
// Each table-driven case seeds the tables, writes, omits or blocks the activity file, runs the
// purge, and compares the remaining mints with the full list minus the expected deletions. Two
// further tests cover a missing home directory and a failing query. The configuration directory is
// cached for the whole process, so it is reset around each test.
class StartupTokenPurgeTest : public TokenTablesTest {
protected:
    void SetUp() override {
        TokenTablesTest::SetUp();
        core::reset_config_dir_cache_for_tests();
    }
    void TearDown() override { core::reset_config_dir_cache_for_tests(); }

    // Tokens by the age of their metadata row; only "Traded" has a transaction.
    void seed() {
        // Clears earlier rows first, because the table-driven test seeds again for every case.
        conn().exec("DELETE FROM trades; DELETE FROM tokens_metadata; DELETE FROM raw_transactions;");
        add_token(conn(), "Old3h", now_ - 3 * kHour);
        // Edge61 and Edge57 straddle the one-hour default. The three minutes of slack on Edge57
        // absorb the time between taking now_ and running the purge.
        add_token(conn(), "Edge61", now_ - 61 * kMinute);
        add_token(conn(), "Edge57", now_ - 57 * kMinute);
        add_token(conn(), "Recent", now_ - 5 * kMinute);
        add_token(conn(), "Traded", now_ - 3 * kHour);
        add_transaction(conn(), "t1", "Traded", now_ - 3 * kHour);
        add_token(conn(), "HeldOpen", now_ - 3 * kHour);
        add_trade(conn(), {.id = "open", .mint = "HeldOpen", .status = "open"});
        add_token(conn(), "HeldPartial", now_ - 3 * kHour);
        add_trade(conn(), {.id = "partial", .mint = "HeldPartial", .status = "partial"});
        add_token(conn(), "ClosedOnly", now_ - 3 * kHour);
        // Unlike an open or partial trade, a closed one does not protect its token.
        add_trade(conn(), {.id = "closed", .mint = "ClosedOnly", .status = "closed"});
        // Fetched "later" but created, as digit text, long before: the creation time counts too.
        add_token(conn(), "CreatedEarly", now_ + kHour, std::to_string(now_ - 3 * kHour));
    }

    std::filesystem::path activity_file() const { return home_.config_dir() / "last_activity.txt"; }

    // Must list exactly what seed() adds, since the expected survivors are computed from it.
    static const Mints& all_mints() {
        static const Mints all = {"Old3h",    "Edge61",      "Edge57",     "Recent",      "Traded",
                                  "HeldOpen", "HeldPartial", "ClosedOnly", "CreatedEarly"};
        return all;
    }
};

TEST_F(StartupTokenPurgeTest, LastActivityDecidesWhichSilentTokensGo) {
    enum class File { missing, text, directory };
    struct Case {
        const char* name;
        File kind;
        std::string content;
        Mints deleted;
    };
    // With a cut-off two hours back, the three-hour rows go and Edge61 stays. Seconds misread as
    // milliseconds would put the cut-off in January 1970 and delete nothing.
    const Mints before_two_hours = {"Old3h", "ClosedOnly", "CreatedEarly"};
    const Case cases[] = {
        // No file: the last activity is taken as one hour ago.
        {"missing", File::missing, "", {"Old3h", "Edge61", "ClosedOnly", "CreatedEarly"}},
        {"letters", File::text, "abc", {}},
        {"empty", File::text, "", {}},
        {"two numbers", File::text, "1700000000 1700000001", {}},
        {"unreadable", File::directory, "", {}},
        // Two hours ago, as the heartbeat writes it (seconds) and as a window close does (ms).
        {"old, seconds", File::text, std::to_string((now_ - 2 * kHour) / 1000), before_two_hours},
        {"old, milliseconds", File::text, " " + std::to_string(now_ - 2 * kHour) + "\n", before_two_hours},
        // Just now: every silent token recorded before it goes.
        {"recent",
         File::text,
         std::to_string(now_),
         {"Old3h", "Edge61", "Edge57", "Recent", "ClosedOnly", "CreatedEarly"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        std::filesystem::create_directories(home_.config_dir());
        // The previous case may have left a file or a directory here, and the missing case needs
        // neither.
        std::filesystem::remove_all(activity_file());
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the purge reads it.
        if (c.kind == File::text) std::ofstream(activity_file()) << c.content;
        if (c.kind == File::directory) std::filesystem::create_directory(activity_file());

        auto deleted = cleanup_tokens_without_history_on_startup(*db_);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(*deleted, c.deleted.size());
        Mints left;
        for (const auto& mint : all_mints()) {
            if (!c.deleted.contains(mint)) left.insert(mint);
        }
        EXPECT_EQ(token_mints(conn()), left);
        // The purge removes tokens, not transactions.
        EXPECT_EQ(transaction_signatures(conn()), Mints{"t1"});
    }
}

TEST_F(StartupTokenPurgeTest, WithoutAConfigurationDirectoryNothingIsPurged) {
    seed();
    ::unsetenv("HOME");  // TempHome puts it back
    auto deleted = cleanup_tokens_without_history_on_startup(*db_);
    ASSERT_TRUE(deleted) << deleted.error();
    // Not knowing the last activity counts as success with zero deletions, even for three-hour-old
    // tokens.
    EXPECT_EQ(*deleted, 0u);
    EXPECT_EQ(token_mints(conn()), all_mints());
}

TEST_F(StartupTokenPurgeTest, QueryFailureIsAnError) {
    // The new name does not contain the old one, so the text matched below must come from the
    // purge's own query.
    conn().exec("ALTER TABLE raw_transactions RENAME TO raw_elsewhere");
    auto deleted = cleanup_tokens_without_history_on_startup(*db_);
    ASSERT_FALSE(deleted);
    EXPECT_NE(deleted.error().find("raw_transactions"), std::string::npos) << deleted.error();
}

}  // namespace
}  // namespace vexarin::database::test::token_cleanup
