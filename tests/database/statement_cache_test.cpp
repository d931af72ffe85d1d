// Statements reused through a connection's cache give what fresh ones give:
// after schema changes (on the same and on another connection), after a
// statement that failed, with bindings that must not leak into the next use,
// nested, and beyond the cache's capacity.

#include "database/statement_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/db_test_util.hpp"
#include "database/raw_transaction_store.hpp"

namespace vexarin::database::test {
namespace {

// Runs SQL through handles borrowed from the connection's statement cache and compares the results
// with what the table holds at that moment. A handle gives its statement back when it goes out of
// scope, so the helpers values_of and insert leave theirs ready for reuse. Most tests call a
// helper once to fill the cache, disturb something, then call it again with the same SQL text. One
// test builds its own small cache to make eviction visible.
class StatementCacheTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
        db_->connection().exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)");
        db_->connection().exec("INSERT INTO t VALUES ('a', 1), ('b', 2)");
    }

    // Every value of `v` for `k`, through the cached statement.
    std::vector<std::string> values_of(const std::string& key) {
        // Tests that want this same cached statement must repeat the text exactly.
        auto q = db_->statement("SELECT v FROM t WHERE k = ?1 ORDER BY v");
        q->bind(1, key);
        std::vector<std::string> out;
        while (q->executeStep()) out.push_back(q->getColumn(0).getString());
        return out;
    }

    // Returns the error text instead of throwing. The handle is destroyed before the catch block
    // runs, so a failed statement goes back to the cache while the exception unwinds.
    std::string insert(const std::string& key, int value) {
        try {
            auto q = db_->statement("INSERT INTO t (k, v) VALUES (?1, ?2)");
            q->bind(1, key);
            q->bind(2, value);
            q->exec();
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::optional<Database> db_;
};

TEST_F(StatementCacheTest, ATextIsPreparedOnceAndItsBindingsDoNotCarryOver) {
    // Opening the database may already have prepared statements, so only the difference is
    // checked.
    const auto before = db_->statement_cache().prepared();
    EXPECT_EQ(values_of("a"), std::vector<std::string>{"1"});
    EXPECT_EQ(values_of("b"), std::vector<std::string>{"2"});
    EXPECT_EQ(db_->statement_cache().prepared(), before + 1);

    // A use that binds nothing sees NULL, not the last use's value.
    auto q = db_->statement("SELECT v FROM t WHERE k = ?1 ORDER BY v");
    // A comparison with NULL matches no row, whereas a leftover 'b' would have returned 2.
    EXPECT_FALSE(q->executeStep());
}

TEST_F(StatementCacheTest, AFailedRunLeavesTheStatementGoodForTheNext) {
    EXPECT_EQ(insert("c", 3), "ok");
    const std::string failed = insert("c", 4);
    EXPECT_NE(failed.find("UNIQUE constraint failed: t.k"), std::string::npos) << failed;
    // Reuses the statement that has just failed, so it has to be reset before it can bind and run
    // again.
    EXPECT_EQ(insert("d", 5), "ok");
    EXPECT_EQ(values_of("c"), std::vector<std::string>{"3"});
    EXPECT_EQ(values_of("d"), std::vector<std::string>{"5"});
}

// Each change runs after the statements are cached; the next use must see
// the table as it is now.
struct SchemaChange {
    // Becomes the test name suffix, so it may hold only letters, digits and underscores.
    const char* name;
    const char* sql;
    bool on_other_connection;
    std::vector<std::string> values_of_a;
};

class StatementCacheSchemaTest : public StatementCacheTest, public ::testing::WithParamInterface<SchemaChange> {};

TEST_P(StatementCacheSchemaTest, ACachedStatementSeesTheTableAsItIsNow) {
    // This call and the insert below put both statements in the cache before the schema changes.
    ASSERT_EQ(values_of("a"), std::vector<std::string>{"1"});
    ASSERT_EQ(insert("x", 9), "ok");
    const auto& change = GetParam();
    if (change.on_other_connection) {
        exec_raw(file(), change.sql);
    } else {
        db_->connection().exec(change.sql);
    }
    EXPECT_EQ(values_of("a"), change.values_of_a);
    EXPECT_EQ(insert("y", 10), "ok");
    EXPECT_EQ(values_of("y"), std::vector<std::string>{"10"});
}

// RebuiltElsewhere swaps the columns and drops the primary key, so 'a' can occur twice. A
// statement still reading the second column would return the key, not 7 and 8. VacuumHere also
// needs the cached statements to be reset, because SQLite refuses VACUUM while a statement on the
// connection is still running.
INSTANTIATE_TEST_SUITE_P(
    Changes, StatementCacheSchemaTest,
    ::testing::Values(
        SchemaChange{"AddColumnHere", "ALTER TABLE t ADD COLUMN extra TEXT", false, {"1"}},
        SchemaChange{"AddColumnElsewhere", "ALTER TABLE t ADD COLUMN extra TEXT", true, {"1"}},
        SchemaChange{"RebuiltElsewhere",
                     "DROP TABLE t; CREATE TABLE t (v INTEGER NOT NULL, k TEXT NOT NULL);"
                     "INSERT INTO t VALUES (7, 'a'), (8, 'a')",
                     true,
                     {"7", "8"}},
        SchemaChange{"IndexAddedHere", "CREATE INDEX t_v ON t(v)", false, {"1"}},
        SchemaChange{"VacuumHere", "VACUUM", false, {"1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatementCacheTest, ADroppedTableFailsAsAFreshStatementWould) {
    ASSERT_EQ(values_of("a"), std::vector<std::string>{"1"});
    exec_raw(file(), "DROP TABLE t");
    std::string cached;
    try {
        values_of("a");
    } catch (const std::exception& e) {
        cached = e.what();
    }
    std::string fresh;
    try {
        // The constructor already prepares the text, so it throws without a step.
        SQLite::Statement q(db_->connection(), "SELECT v FROM t WHERE k = ?1");
    } catch (const std::exception& e) {
        fresh = e.what();
    }
    // Also fails if values_of did not throw, since cached would then be empty.
    EXPECT_EQ(cached, "no such table: t");
    EXPECT_EQ(fresh, cached);
}

TEST_F(StatementCacheTest, ANestedUseOfTheSameTextGetsItsOwnStatement) {
    auto outer = db_->statement("SELECT v FROM t WHERE k = ?1 ORDER BY v");
    outer->bind(1, std::string("a"));
    ASSERT_TRUE(outer->executeStep());
    // The outer handle is still on its row here. Sharing one statement would disturb that row, so
    // the inner use needs a second one.
    EXPECT_EQ(values_of("b"), std::vector<std::string>{"2"});
    EXPECT_EQ(outer->getColumn(0).getInt(), 1);
    EXPECT_FALSE(outer->executeStep());
}

TEST_F(StatementCacheTest, TheLeastRecentlyUsedTextsLeaveBeyondTheCapacity) {
    sql::StatementCache cache(2);
    auto& conn = db_->connection();
    // With room for two, "SELECT 3" pushes out "SELECT 1", and the second "SELECT 1" pushes out
    // "SELECT 2". That makes four preparations, with 3 and 1 left idle.
    for (const char* text : {"SELECT 1", "SELECT 2", "SELECT 3", "SELECT 1"}) {
        auto q = cache.statement(conn, text);
        ASSERT_TRUE(q->executeStep());
    }
    EXPECT_EQ(cache.idle(), 2u);
    // "SELECT 1" was evicted by "SELECT 3", then prepared again.
    EXPECT_EQ(cache.prepared(), 4u);
    {
        // Still cached, so the count stays at four.
        auto q = cache.statement(conn, "SELECT 3");
    }
    EXPECT_EQ(cache.prepared(), 4u);
}

TEST_F(StatementCacheTest, TheFeedReadsGiveTheSameRowsOnEveryReuse) {
    model::RawTransaction t;
    t.mint = "MintA";
    t.trader_public_key = "Trader";
    t.tx_type = "buy";
    t.pool = "pump";
    for (int i = 0; i < 3; ++i) {
        t.signature = "sig-" + std::to_string(i);
        // Each round's row is one millisecond newer, so it must come first in the next read.
        t.timestamp = 1'700'000'000'000 + i;
        t.price = 0.001 * (i + 1);
        ASSERT_TRUE(insert_raw_transaction(*db_, t));
        auto newest = get_recent_transactions_by_mint(*db_, "MintA", 5000, true);
        ASSERT_TRUE(newest) << newest.error();
        ASSERT_EQ(newest->size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(newest->front().signature, t.signature);
        // Asks for a mint without rows straight after MintA; a binding left over from that read
        // would return MintA's rows.
        auto other = get_recent_transactions_by_mint(*db_, "MintB", 5000, true);
        ASSERT_TRUE(other) << other.error();
        EXPECT_TRUE(other->empty());
    }
    auto all = get_all_transactions_for_mint(*db_, "MintA");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
}

}  // namespace
}  // namespace vexarin::database::test
