#include "database/batch_insert.hpp"
#include "database/sql.hpp"

#include <sqlite3.h>

#include <optional>

namespace vexarin::database::sql {
namespace {

bool transaction_open(SQLite::Database& db) { return ::sqlite3_get_autocommit(db.getHandle()) == 0; }

void rollback_if_open(SQLite::Database& db) {
    if (!transaction_open(db)) return;
    try {
        db.exec("ROLLBACK");
    } catch (const std::exception&) {
        // The original failure is what the caller needs to see.
    }
}

}  // namespace

core::Result<std::size_t> run_batch_insert(SQLite::Database& db, std::size_t count, const std::string& statement,
                                           const BindRecord& bind, const RecordFailed& failed) {
    if (count == 0) return std::size_t{0};
    try {
        db.exec("BEGIN DEFERRED");
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    std::size_t stored = 0;
    {
        std::optional<SQLite::Statement> insert;
        try {
            insert.emplace(db, statement);
        } catch (const std::exception& e) {
            core::Error error = sql::error_from(e);
            rollback_if_open(db);
            return error;
        }
        for (std::size_t i = 0; i < count; ++i) {
            try {
                bind(*insert, i);
                insert->exec();
                ++stored;
            } catch (const std::exception& e) {
                const core::Error error = sql::error_from(e);
                insert->tryReset();
                failed(i, error.message);
                // A failure that rolled back the whole transaction (a trigger's
                // RAISE(ROLLBACK), some I/O errors) took the earlier records with
                // it; going on would store the rest one by one, outside any
                // transaction, and COMMIT would then fail.
                if (!transaction_open(db)) return error;
                continue;
            }
            insert->tryReset();
        }
    }  // the statement is finalised before COMMIT
    try {
        db.exec("COMMIT");
    } catch (const std::exception& e) {
        core::Error error = sql::error_from(e);
        rollback_if_open(db);
        return error;
    }
    return stored;
}

}  // namespace vexarin::database::sql
