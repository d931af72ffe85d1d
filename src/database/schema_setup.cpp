#include "database/schema_setup.hpp"

#include <sqlite3.h>

#include <string>

#include "core/log.hpp"
#include "database/config_tables.hpp"
#include "database/data_migrations.hpp"
#include "database/file_check.hpp"
#include "database/schema.hpp"
#include "database/sql.hpp"
#include "database/swap_intents.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::schema"};

// The agent's mark in the file header (database/file_check.hpp), written in
// the set-up's transaction: a file holding the agent's first table holds the
// mark as well.
core::Status mark_as_agent_file(SQLite::Database& conn) {
    try {
        if (conn.execAndGet("PRAGMA application_id").getInt() == kVexarinApplicationId) return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return sql::exec(conn, "PRAGMA application_id = " + std::to_string(kVexarinApplicationId));
}

core::Status set_up_steps(Database& db) {
    SQLite::Database& conn = db.connection();
    if (auto st = schema::create_data_tables(conn); !st) return st;
    if (auto st = create_swap_intents_table(db); !st) return st;
    if (auto st = finalise_closed_trades(db); !st) return st;
    schema::add_performance_columns(conn);
    if (auto st = schema::add_strategy_column(conn); !st) {
        LOG.warn("⚠️ Could not add the trades' strategy column: {}", st.error());
    }
    // The configuration tables keep the file usable even when one of their
    // steps fails (the next start tries again); only a layout that cannot be
    // read at all stops the opening, since guessing would mean a rebuild that
    // could reset the user's settings.
    auto config = create_config_tables(db);
    if (config.failure == ConfigTablesOutcome::Failure::layout_check) return core::Status::failure(config.error);
    if (!config.ok()) LOG.warn("⚠️ Configuration tables step failed: {}", config.error);
    if (auto st = settle_closed_trades_once(db); !st) return st;
    if (auto st = schema::create_indexes(conn); !st) return st;
    return mark_as_agent_file(conn);
}

// Nothing commits on the connection while it is installed but the set-up's
// own last COMMIT: should SQLite end the set-up's transaction on its own (a
// full disk, an I/O error), a later statement of the set-up fails instead of
// committing by itself.
class SetUpCommitGuard {
public:
    explicit SetUpCommitGuard(sqlite3* connection) : connection_(connection) {
        ::sqlite3_commit_hook(connection_, &SetUpCommitGuard::on_commit, this);
    }
    ~SetUpCommitGuard() { ::sqlite3_commit_hook(connection_, nullptr, nullptr); }
    SetUpCommitGuard(const SetUpCommitGuard&) = delete;
    SetUpCommitGuard& operator=(const SetUpCommitGuard&) = delete;

    void allow() { allowed_ = true; }

private:
    static int on_commit(void* self) { return static_cast<SetUpCommitGuard*>(self)->allowed_ ? 0 : 1; }

    sqlite3* connection_;
    bool allowed_ = false;
};

}  // namespace

core::Status set_up_schema(Database& db) {
    SQLite::Database& conn = db.connection();
    sqlite3* handle = conn.getHandle();
    SetUpCommitGuard guard(handle);
    if (auto st = sql::exec(conn, "BEGIN IMMEDIATE"); !st) return st;
    auto done = set_up_steps(db);
    if (done && ::sqlite3_get_autocommit(handle) != 0) {
        done = core::Status::failure("the set-up's transaction ended before its last step");
    }
    if (done) {
        guard.allow();
        done = sql::exec(conn, "COMMIT");
    }
    if (!done && ::sqlite3_get_autocommit(handle) == 0) (void)::sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return done;
}

}  // namespace vexarin::database
