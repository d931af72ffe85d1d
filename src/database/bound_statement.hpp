// Running one data-changing statement whose values are bound in order to ?1,
// ?2, …: the short writes that need no row reading of their own.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <exception>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"

namespace vexarin::database::sql {

// The number of rows the statement changed, or SQLite's message.
template <typename... Values>
core::Result<std::uint64_t> run_bound(SQLite::Database& db, const char* statement, const Values&... values) {
    try {
        SQLite::Statement q(db, statement);
        int index = 0;
        (q.bind(++index, values), ...);
        return static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// The same on the connection's statement cache.
template <typename... Values>
core::Result<std::uint64_t> run_bound(Database& db, const char* statement, const Values&... values) {
    try {
        auto q = db.statement(statement);
        int index = 0;
        (q->bind(++index, values), ...);
        return static_cast<std::uint64_t>(q->exec());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database::sql
