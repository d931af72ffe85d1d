// Small helpers the database files share: running statements into Result,
// reading a table's columns, adding missing columns, immediate
// transactions and savepoints. Everything here catches SQLiteCpp's exceptions, so no
// exception leaves the database module.
#pragma once

#include <SQLiteCpp/Database.h>

#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

struct sqlite3;

namespace vexarin::database::sql {

// A caught exception as an error: "{prefix}{its text}", and for SQLiteCpp's
// the kind its result code tells (a full disk or an I/O error:
// storage_fault; a primary key stored already: duplicate_id).
core::Error error_from(const std::exception& e, std::string_view prefix = {});

// The failure the connection reports for its last call: SQLite's message,
// with the kind of its result code.
core::Error last_error(sqlite3* connection);

// A result code's error: SQLite's text for it, with its kind.
core::Error code_error(int code);

// Runs one statement without parameters (or several, for fixed DDL text).
// The error is SQLite's message.
core::Status exec(SQLite::Database& db, const std::string& statement);

// The column names of `table` in declaration order; an empty list when the
// table does not exist. `table` comes from a fixed list in the code.
core::Result<std::vector<std::string>> table_columns(SQLite::Database& db, std::string_view table);

bool contains(const std::vector<std::string>& names, std::string_view name);

// A late column: its name and the rest of its declaration.
struct ColumnAddition {
    std::string_view name;
    std::string_view declaration;
};

// Adds, in order, each listed column that `table` lacks. A table that does
// not exist yet gets nothing (a later step creates it whole); a failing
// ALTER is logged and skipped, so one odd column never blocks the others.
void add_missing_columns(SQLite::Database& db, std::string_view table, std::span<const ColumnAddition> columns);

// The texts of the two database errors that operations report besides
// SQLite's own: a one-row read that found no row, and a column whose stored
// text cannot be read as what it should hold (the steps of a trade).
inline constexpr std::string_view NO_ROWS_ERROR = "Query returned no rows";
// NO_ROWS_ERROR, of kind not_found.
core::Error no_rows_error();
// "Invalid column type Text at index: {index}, name: {name}".
std::string invalid_text_column_error(int index, std::string_view name);
// The error of a trade's unreadable or unwritable step list:
// "Invalid column type Text at index: 0, name: steps_json: {message}".
std::string steps_json_error(std::string_view message);

// Runs `body` inside BEGIN IMMEDIATE … COMMIT; any failure rolls everything
// back and is returned.
core::Status in_immediate_transaction(SQLite::Database& db, const std::function<core::Status()>& body);

// Runs `body` atomically: in a transaction of its own (BEGIN IMMEDIATE), or
// in a savepoint when the connection is already inside one (the schema
// set-up's, a caller's). A failure rolls the body's writes back and is
// returned.
core::Status atomically(SQLite::Database& db, const std::function<core::Status()>& body);

// Runs `body` inside SAVEPOINT … RELEASE: within the caller's transaction a
// failure undoes only the body's writes and leaves the transaction usable;
// outside any transaction the savepoint is one of its own. Any failure rolls
// the body back and is returned. `name` is a fixed identifier from the code.
core::Status in_savepoint(SQLite::Database& db, std::string_view name, const std::function<core::Status()>& body);

}  // namespace vexarin::database::sql
