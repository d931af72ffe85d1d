#include "database/schema_setup.hpp"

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

// The agent's mark in the file header (database/file_check.hpp), written on
// a new file and on an older one of the agent's alike; a mark another program
// put there is left alone.
core::Status mark_as_agent_file(SQLite::Database& conn) {
    try {
        if (conn.execAndGet("PRAGMA application_id").getInt() != 0) return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return sql::exec(conn, "PRAGMA application_id = " + std::to_string(kVexarinApplicationId));
}

}  // namespace

core::Status set_up_schema(Database& db) {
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

}  // namespace vexarin::database
