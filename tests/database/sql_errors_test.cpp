// The kind a store error carries, read from SQLite's result code where the
// failure comes in: callers decide on the kind, never on the words, so a
// refusal that only reads like a full disk or a stored id is neither.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "database/sql.hpp"

namespace vexarin::database::sql {
namespace {

using core::ErrorKind;

core::Error failure_of(SQLite::Database& db, const std::string& statement) {
    try {
        db.exec(statement);
    } catch (const std::exception& e) {
        return error_from(e);
    }
    ADD_FAILURE() << "no failure: " << statement;
    return core::Error{};
}

TEST(SqlErrors, TheKindComesFromSqlitesCodeNotFromItsWords) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE trades (id TEXT PRIMARY KEY, note TEXT UNIQUE)");
    db.exec("INSERT INTO trades VALUES ('t1', 'a')");
    for (const auto& [table, words] : {std::pair{"says_stored", "UNIQUE constraint failed: trades.id"},
                                        std::pair{"says_full", "database or disk is full"}}) {
        db.exec(std::string("CREATE TABLE ") + table + " (x)");
        db.exec(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
                " BEGIN SELECT RAISE(ABORT, '" + words + "'); END");
    }
    db.exec("CREATE TABLE big (b BLOB)");
    const auto pages = db.execAndGet("PRAGMA page_count").getInt64();
    db.exec("PRAGMA max_page_count = " + std::to_string(pages));
    const struct {
        const char* name;
        std::string statement;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"a stored id", "INSERT INTO trades VALUES ('t1', 'b')", ErrorKind::duplicate_id,
         "UNIQUE constraint failed: trades.id"},
        {"a stored value of another unique column", "INSERT INTO trades VALUES ('t2', 'a')", ErrorKind::unspecified,
         "UNIQUE constraint failed: trades.note"},
        {"a full disk", "INSERT INTO big VALUES (zeroblob(100000))", ErrorKind::storage_fault,
         "database or disk is full"},
        {"a refusal in a stored id's words", "INSERT INTO says_stored VALUES (1)", ErrorKind::unspecified,
         "UNIQUE constraint failed: trades.id"},
        {"a refusal in a full disk's words", "INSERT INTO says_full VALUES (1)", ErrorKind::unspecified,
         "database or disk is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Error error = failure_of(db, c.statement);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.message, c.message);
    }

    // The same code read from the connection, as the statements run through
    // SQLite's own interface report it.
    EXPECT_NE(::sqlite3_exec(db.getHandle(), "INSERT INTO big VALUES (zeroblob(100000))", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const core::Error full = last_error(db.getHandle());
    EXPECT_EQ(full.kind, ErrorKind::storage_fault);
    EXPECT_EQ(full.message, "database or disk is full");
}

TEST(SqlErrors, ResultCodesAndOtherFailuresKeepTheirText) {
    EXPECT_EQ(code_error(SQLITE_IOERR_WRITE).kind, ErrorKind::storage_fault);
    EXPECT_EQ(code_error(SQLITE_FULL).message, "database or disk is full");
    EXPECT_EQ(code_error(SQLITE_BUSY).kind, ErrorKind::unspecified);

    const std::runtime_error odd("[json.exception.type_error.316] invalid UTF-8 byte");
    const core::Error error = error_from(odd, "Save custom config failed: ");
    EXPECT_EQ(error.message, "Save custom config failed: [json.exception.type_error.316] invalid UTF-8 byte");
    EXPECT_EQ(error.kind, ErrorKind::unspecified);

    EXPECT_EQ(no_rows_error().message, NO_ROWS_ERROR);
    EXPECT_EQ(no_rows_error().kind, ErrorKind::not_found);
}

}  // namespace
}  // namespace vexarin::database::sql
