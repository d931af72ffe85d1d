// The configuration tables of the main file (global_trading_config,
// strategy_configs, active_strategy, config): their current layout, the
// rebuilds and column additions that bring older files to it, and the seed
// rows. Used by the schema set-up.
#pragma once

#include <string>


namespace vexarin::database {

class Database;

struct ConfigTablesOutcome {
    enum class Failure { none, layout_check, step };
    Failure failure = Failure::none;
    std::string error;

    bool ok() const { return failure == Failure::none; }
};

// Runs every step in order; the first failing step ends the run. A failed
// layout check is reported apart: the caller must not go on as if the tables
// were current.
ConfigTablesOutcome create_config_tables(Database& db);

}  // namespace vexarin::database
