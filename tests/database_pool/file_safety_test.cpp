// The pool's connections on the main file as other programs and statements
// meet them: a program that opens and closes the file while the pool runs
// (a database browser, a backup script) leaves the live log alone, and no
// statement on the read worker writes.
#include <gtest/gtest.h>

#include <string>

#include "pool_fixture.hpp"
#include "support/sqlite_peer.hpp"

namespace vexarin::database_pool::test {
namespace {

using vexarin::testing::run_sqlite_peer;

class PoolFileSafetyTest : public PoolTest {
protected:
    void set_config(const std::string& key, const std::string& value) {
        on_worker(Worker::write, [&](database::Database& db) { ASSERT_TRUE(db.set_config(key, value).ok()); });
    }
};

TEST_F(PoolFileSafetyTest, AnotherProcessClosingTheFileLeavesThePoolsLogAlone) {
    set_config("before", "1");
    const auto looked = run_sqlite_peer(file(), "SELECT COUNT(*) FROM config");
    ASSERT_EQ(looked.exit_status, 0) << looked.output;
    EXPECT_TRUE(std::filesystem::exists(file().string() + "-wal"));

    set_config("after", "2");
    const auto seen = run_sqlite_peer(file(), "SELECT value FROM config WHERE key IN ('before', 'after') ORDER BY key");
    EXPECT_EQ(seen.output, "2\n1\n");
    EXPECT_EQ(run_sqlite_peer(file(), "PRAGMA integrity_check").output, "ok\n");
    std::optional<std::string> read;
    on_worker(Worker::read, [&](database::Database& db) {
        auto value = db.get_config("after");
        ASSERT_TRUE(value.ok()) << value.error();
        read = *value;
    });
    EXPECT_EQ(read.value_or("<none>"), "2");
}

TEST_F(PoolFileSafetyTest, NoStatementOnTheReadWorkerWrites) {
    std::string refused;
    on_worker(Worker::read, [&](database::Database& db) {
        auto lifted = db.execute_custom_query("PRAGMA query_only = OFF");
        EXPECT_TRUE(lifted.ok()) << lifted.error();
        auto insert = db.execute_custom_query("INSERT INTO config (key, value) VALUES ('sneaked', 'in')");
        if (!insert.ok()) refused = insert.error();
    });
    EXPECT_NE(refused.find("readonly"), std::string::npos) << refused;
    EXPECT_EQ(count("SELECT COUNT(*) FROM config WHERE key = 'sneaked'"), 0);
}

// The read worker's connection cannot copy the log back into the file when it
// is the last to close; the pool's writing connections close after it, so a
// closed pool leaves the whole data in the file itself (what a backup copies).
TEST_F(PoolFileSafetyTest, AClosedPoolLeavesNoLogBehind) {
    set_config("kept", "1");
    on_worker(Worker::read, [](database::Database& db) { ASSERT_TRUE(db.get_config("kept").ok()); });
    side_.reset();
    pool_.reset();
    EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal"));
    EXPECT_EQ(run_sqlite_peer(file(), "SELECT value FROM config WHERE key = 'kept'").output, "1\n");
}

}  // namespace
}  // namespace vexarin::database_pool::test
