// A savepoint undoes only its own body: inside a caller's transaction a
// failing body leaves the caller's writes and its transaction usable; on its
// own it is a transaction that commits or leaves nothing.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <string>

#include "database/sql.hpp"

namespace vexarin::database::sql {
namespace {

std::int64_t rows(SQLite::Database& db) { return db.execAndGet("SELECT COUNT(*) FROM t").getInt64(); }

// How a body fails: it returns an error, or a statement of it throws.
enum class Ending { succeeds, returns_error, throws };

core::Status body_that(SQLite::Database& db, Ending ending) {
    db.exec("INSERT INTO t VALUES ('in-savepoint')");
    if (ending == Ending::returns_error) return core::Status::failure("refused");
    if (ending == Ending::throws) db.exec("INSERT INTO missing_table VALUES (1)");
    return {};
}

struct Case {
    const char* name;
    Ending ending;
    const char* error;  // empty: success
    std::int64_t rows_after;
};

const Case kCases[] = {
    {"a body that succeeds keeps its writes", Ending::succeeds, "", 2},
    {"a body that returns an error is undone", Ending::returns_error, "refused", 1},
    {"a body that throws is undone", Ending::throws, "no such table: missing_table", 1},
};

TEST(SqlSavepoint, InsideACallersTransactionOnlyTheBodyIsUndone) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE t (x TEXT)");
        SQLite::Transaction outer(db, SQLite::TransactionBehavior::IMMEDIATE);
        db.exec("INSERT INTO t VALUES ('before')");

        const core::Status st = in_savepoint(db, "test_body", [&] { return body_that(db, c.ending); });

        EXPECT_EQ(st.ok() ? std::string() : st.error(), c.error);
        // The caller's transaction is still open and takes further writes.
        EXPECT_EQ(::sqlite3_get_autocommit(db.getHandle()), 0);
        EXPECT_EQ(rows(db), c.rows_after);
        db.exec("INSERT INTO t VALUES ('after')");
        outer.commit();
        EXPECT_EQ(rows(db), c.rows_after + 1);
    }
}

TEST(SqlSavepoint, OnItsOwnItIsATransaction) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE t (x TEXT)");
        db.exec("INSERT INTO t VALUES ('before')");

        const core::Status st = in_savepoint(db, "test_body", [&] { return body_that(db, c.ending); });

        EXPECT_EQ(st.ok() ? std::string() : st.error(), c.error);
        EXPECT_NE(::sqlite3_get_autocommit(db.getHandle()), 0) << "the savepoint was left open";
        EXPECT_EQ(rows(db), c.rows_after);
    }
}

}  // namespace
}  // namespace vexarin::database::sql
