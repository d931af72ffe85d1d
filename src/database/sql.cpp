/*
 * Turns SQLite failures into core::Error values and builds the schema and transaction helpers on
 * them. Caught exceptions pass through error_from, while failures of the raw C interface go
 * through last_error or code_error; all three take a result code's kind from kind_of. atomically
 * asks the connection whether a transaction is open and hands the body to in_immediate_transaction
 * or in_savepoint accordingly. add_missing_columns reads through table_columns and alters through
 * exec, logging failures instead of returning them.
 */
#include "database/sql.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vexarin::database::sql {
namespace {

const core::Logger LOG{"vexarin::database::schema"};

// The low byte of an extended code is its primary code, so SQLITE_IOERR_READ (266 = 10 + 256)
// masks to SQLITE_IOERR (10). The primary-key test needs the whole code: a UNIQUE violation shares
// the low byte 19 but stays unspecified.
core::ErrorKind kind_of(int extended_code) {
    switch (extended_code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR: return core::ErrorKind::storage_fault;
        default: break;
    }
    if (extended_code == SQLITE_CONSTRAINT_PRIMARYKEY) return core::ErrorKind::duplicate_id;
    return core::ErrorKind::unspecified;
}

}  // namespace

core::Error error_from(const std::exception& e, std::string_view prefix) {
    std::string message = std::string(prefix) + e.what();
    if (const auto* failure = dynamic_cast<const SQLite::Exception*>(&e)) {
        return core::Error{std::move(message), kind_of(failure->getExtendedErrorCode())};
    }
    return core::Error{std::move(message)};
}

// Call this before anything else uses the connection, since a later call replaces both message and
// code.
core::Error last_error(sqlite3* connection) {
    return core::Error{::sqlite3_errmsg(connection), kind_of(::sqlite3_extended_errcode(connection))};
}

core::Error code_error(int code) { return core::Error{::sqlite3_errstr(code), kind_of(code)}; }

core::Error no_rows_error() { return core::Error{std::string(NO_ROWS_ERROR), core::ErrorKind::not_found}; }

std::string invalid_text_column_error(int index, std::string_view name) {
    return fmt::format("Invalid column type Text at index: {}, name: {}", index, name);
}

std::string steps_json_error(std::string_view message) {
    return invalid_text_column_error(0, fmt::format("steps_json: {}", message));
}

core::Status exec(SQLite::Database& db, const std::string& statement) {
    try {
        db.exec(statement);
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<std::string>> table_columns(SQLite::Database& db, std::string_view table) {
    try {
        SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?1)");
        q.bind(1, std::string(table));
        std::vector<std::string> names;
        while (q.executeStep()) names.push_back(q.getColumn(0).getString());
        return names;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

void add_missing_columns(SQLite::Database& db, std::string_view table, std::span<const ColumnAddition> columns) {
    auto existing = table_columns(db, table);
    if (!existing) {
        LOG.warn("⚠️ Cannot read the columns of {}: {}", table, existing.error());
        return;
    }
    if (existing->empty()) return;
    for (const auto& column : columns) {
        if (contains(*existing, column.name)) continue;
        // Identifiers cannot be bound as parameters, so they are spliced into the text and must be
        // fixed names from the code.
        auto st = exec(db, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.declaration));
        if (!st) {
            LOG.warn("⚠️ Could not add column {}.{}: {}", table, column.name, st.error());
            continue;
        }
        // Recording the new name makes a second entry for the same column a skip instead of a
        // failing ALTER.
        existing->emplace_back(column.name);
    }
}

core::Status in_immediate_transaction(SQLite::Database& db, const std::function<core::Status()>& body) {
    try {
        // IMMEDIATE takes the write lock up front, so a busy database fails here, before the body
        // has run.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        auto st = body();
        if (!st) return st;  // the transaction's destructor rolls back
        tx.commit();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Status atomically(SQLite::Database& db, const std::function<core::Status()>& body) {
    // Nonzero autocommit means no transaction is open; a BEGIN inside one would fail. Nested calls
    // may share the savepoint name because SQLite resolves it to the most recent match.
    if (::sqlite3_get_autocommit(db.getHandle()) != 0) return in_immediate_transaction(db, body);
    // Already inside a transaction: a savepoint undoes only this body's
    // writes on failure and leaves the commit to the transaction's owner.
    return in_savepoint(db, "atomic_step", body);
}

core::Status in_savepoint(SQLite::Database& db, std::string_view name, const std::function<core::Status()>& body) {
    const std::string savepoint(name);
    // Opening has its own try: if SAVEPOINT fails there is nothing to undo, and the rollback below
    // must not run.
    try {
        db.exec("SAVEPOINT " + savepoint);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    core::Status st;
    // A body that returns an error, a body that throws and a failing RELEASE all reach the
    // rollback below, with st holding the failure to report.
    try {
        st = body();
        if (st) {
            db.exec("RELEASE " + savepoint);
            return {};
        }
    } catch (const std::exception& e) {
        st = sql::error_from(e);
    }
    // Undo the body and drop the savepoint; when SQLite has already ended the
    // transaction on its own there is nothing left to undo, and this fails
    // quietly.
    (void)::sqlite3_exec(db.getHandle(), ("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint).c_str(), nullptr,
                         nullptr, nullptr);
    return st;
}

}  // namespace vexarin::database::sql
