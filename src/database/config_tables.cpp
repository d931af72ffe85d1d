// Configuration tables: layout checks, the two table rebuilds (each in one
// immediate transaction), late columns, the inverted auto-sell flag, and the
// seed rows.
#include "database/config_tables.hpp"

#include <SQLiteCpp/Statement.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/data_migrations.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {
namespace {

// Shares the log target of the schema set-up.
const core::Logger LOG{"vexarin::database::schema"};

using sql::ColumnAddition;

// Only the parenthesised column list, so that the same definition serves both the plain CREATE and
// the rebuild, which creates the table under a temporary name first.
constexpr const char* kGlobalColumns =
    "(\n"
    "id INTEGER PRIMARY KEY DEFAULT 1,\n"
    "buy_amount_sol REAL NOT NULL DEFAULT 0.1,\n"
    "max_trades_per_token INTEGER NOT NULL DEFAULT 1,\n"
    "max_concurrent_trades INTEGER NOT NULL DEFAULT 3,\n"
    "stop_loss_pct REAL NOT NULL DEFAULT 15.0,\n"
    "take_profit_config TEXT NOT NULL DEFAULT "
    "'{\"mode\":\"sell_all\",\"sell_all_at_pct\":50.0,\"steps\":[{\"profit_pct\":0.0,\"sell_percentage\":0.0}]}',\n"
    "trading_mode TEXT NOT NULL DEFAULT 'simulation',\n"
    "execution_mode TEXT NOT NULL DEFAULT 'local',\n"
    "trading_enabled BOOLEAN NOT NULL DEFAULT 1,\n"
    "max_age_minutes REAL NOT NULL DEFAULT 5.0,\n"
    "max_total_sol_at_risk REAL NOT NULL DEFAULT 2.0,\n"
    "trailing_stop_enabled BOOLEAN NOT NULL DEFAULT 1,\n"
    "trailing_retrace_pct REAL NOT NULL DEFAULT 50.0,\n"
    "min_trailing_protection REAL NOT NULL DEFAULT 3.0,\n"
    "min_profit_for_trailing REAL NOT NULL DEFAULT 35.0,\n"
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
    ")";

// The five columns a new strategy table starts with. take_profit_pct is not among them: it is
// appended afterwards from kStrategyLateColumns and so ends up sixth, the order
// current_strategy_layout() expects.
constexpr const char* kStrategyColumns =
    "(\n"
    "strategy_name TEXT PRIMARY KEY,\n"
    "entry_threshold REAL NOT NULL DEFAULT 65.0,\n"
    "custom_params TEXT NOT NULL DEFAULT '{}',\n"
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
    ")";

// The set-up only ever seeds row 1 here, which names the strategy in use.
constexpr const char* kActiveStrategy =
    "CREATE TABLE IF NOT EXISTS active_strategy (\n"
    "id INTEGER PRIMARY KEY DEFAULT 1,\n"
    "strategy_name TEXT NOT NULL DEFAULT 'bollinger',\n"
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
    ")";

constexpr const char* kConfig =
    "CREATE TABLE IF NOT EXISTS config (\n"
    "key TEXT PRIMARY KEY,\n"
    "value TEXT NOT NULL,\n"
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
    ")";

// Columns for tables that already have take_profit_config but were created with fewer settings.
// Some of them also stand in kGlobalColumns; the others, such as slippage_percentage, reach even a
// new table only through this list. SQLite gives existing rows the default of an added column.
constexpr std::array kGlobalLateColumns{
    ColumnAddition{"stop_loss_pct", "REAL DEFAULT 15.0"},
    ColumnAddition{"trading_mode", "TEXT DEFAULT 'simulation'"},
    ColumnAddition{"execution_mode", "TEXT DEFAULT 'local'"},
    ColumnAddition{"max_age_minutes", "REAL DEFAULT 5.0"},
    ColumnAddition{"min_entry_score_threshold", "REAL DEFAULT 50.0"},
    ColumnAddition{"max_total_sol_at_risk", "REAL DEFAULT 2.0"},
    ColumnAddition{"score_exit_threshold", "REAL DEFAULT 25.0"},
    ColumnAddition{"score_exit_enabled", "BOOLEAN DEFAULT 1"},
    ColumnAddition{"priority_fee_sol", "REAL DEFAULT 0.00005"},
    ColumnAddition{"network_fee_sol", "REAL DEFAULT 0.000005"},
    ColumnAddition{"slippage_percentage", "REAL DEFAULT 1.0"},
    ColumnAddition{"timeframe_seconds", "INTEGER DEFAULT 1"},
    ColumnAddition{"timeframe_mode", "TEXT DEFAULT 'live'"},
    ColumnAddition{"max_spread_percentage", "REAL DEFAULT 10.0"},
    ColumnAddition{"buy_once_only", "BOOLEAN DEFAULT 0"},
    ColumnAddition{"manual_trades_auto_sell_enabled", "BOOLEAN DEFAULT 1"},
};

// On a table just made from kStrategyColumns only take_profit_pct is missing.
constexpr std::array kStrategyLateColumns{
    ColumnAddition{"entry_threshold", "REAL DEFAULT 0.6"},
    ColumnAddition{"take_profit_pct", "REAL DEFAULT 25.0"},
    ColumnAddition{"custom_params", "TEXT DEFAULT '{}'"},
};

// A column copied by a rebuild, with the value a NULL (or a column the old
// table never had) becomes: the new table's default.
struct CopiedColumn {
    // Spliced unquoted into the statement as both target and source column, so it must be a plain
    // identifier that the new table has too.
    std::string_view name;
    // SQL expression text rather than a value, which is why text defaults carry their own single
    // quotes and the timestamps can be a strftime call.
    std::string_view when_null;
};

// Settings kept from an old global row. The three trailing values restart
// at the new table's defaults and the take-profit plan at its column default.
constexpr std::array kGlobalCopied{
    CopiedColumn{"id", "1"},
    CopiedColumn{"buy_amount_sol", "0.1"},
    CopiedColumn{"max_trades_per_token", "1"},
    CopiedColumn{"max_concurrent_trades", "3"},
    CopiedColumn{"stop_loss_pct", "15.0"},
    CopiedColumn{"trading_mode", "'simulation'"},
    CopiedColumn{"execution_mode", "'local'"},
    CopiedColumn{"trading_enabled", "1"},
    CopiedColumn{"max_age_minutes", "5.0"},
    CopiedColumn{"max_total_sol_at_risk", "2.0"},
    CopiedColumn{"trailing_stop_enabled", "1"},
    CopiedColumn{"created_at", "strftime('%s', 'now')"},
    CopiedColumn{"updated_at", "strftime('%s', 'now')"},
};

// strategy_name is left out because it is the key: the rebuild copies it unchanged, with no
// default to fall back on.
constexpr std::array kStrategyCopied{
    CopiedColumn{"entry_threshold", "65.0"},
    CopiedColumn{"custom_params", "'{}'"},
    CopiedColumn{"created_at", "strftime('%s', 'now')"},
    CopiedColumn{"updated_at", "strftime('%s', 'now')"},
};

// The two halves of an INSERT ... SELECT, built side by side: the nth target column receives the
// nth source expression, so both must grow together.
struct CopyLists {
    std::string targets;
    std::string sources;
};

// Adds one column to both lists. After id and buy_amount_sol the targets read "id, buy_amount_sol"
// and the sources "COALESCE(id, 1), COALESCE(buy_amount_sol, 0.1)". One emptiness test is enough,
// as neither list is ever extended alone.
void append(CopyLists& lists, std::string_view target, const std::string& source) {
    if (!lists.targets.empty()) {
        lists.targets += ", ";
        lists.sources += ", ";
    }
    lists.targets += target;
    lists.sources += source;
}

// Columns the old table has are copied (NULL becomes the default); columns
// it lacks are left to the new table's defaults instead of failing the copy.
void append_present(CopyLists& lists, std::span<const CopiedColumn> columns, const std::vector<std::string>& old) {
    for (const auto& c : columns) {
        if (!sql::contains(old, c.name)) continue;
        // The new columns are NOT NULL, and a column default does not replace a NULL that is
        // inserted explicitly, so without COALESCE a single NULL in the old row would fail the
        // whole copy.
        append(lists, c.name, fmt::format("COALESCE({}, {})", c.name, c.when_null));
    }
}

// Builds the new table beside the old one, copies row 1, drops the old table and takes over its
// name. An empty old_columns stands for no table yet, in which case this simply creates it.
core::Status rebuild_global_table(SQLite::Database& db, const std::vector<std::string>& old_columns) {
    return sql::atomically(db, [&]() -> core::Status {
        // A leftover table of this name would make the CREATE below fail.
        if (auto st = sql::exec(db, "DROP TABLE IF EXISTS global_trading_config_new"); !st) return st;
        if (auto st = sql::exec(db, fmt::format("CREATE TABLE global_trading_config_new {}", kGlobalColumns)); !st) {
            return st;
        }
        if (!old_columns.empty()) {
            // The copy selects by id, so a table without that column cannot be copied from. Its
            // settings are dropped with it, and seed_global_row() later supplies row 1.
            if (sql::contains(old_columns, "id")) {
                CopyLists lists;
                append_present(lists, kGlobalCopied, old_columns);
                // These three sources are literals, so the old table's own trailing values are not
                // read even where it has them.
                append(lists, "trailing_retrace_pct", "50.0");
                append(lists, "min_trailing_protection", "3.0");
                append(lists, "min_profit_for_trailing", "35.0");
                // Should the old table hold no row 1, this inserts nothing and succeeds; the seed
                // fills the gap.
                auto copy = fmt::format("INSERT INTO global_trading_config_new ({}) SELECT {} FROM global_trading_config "
                                        "WHERE id = 1",
                                        lists.targets, lists.sources);
                if (auto st = sql::exec(db, copy); !st) return st;
            }
            if (auto st = sql::exec(db, "DROP TABLE global_trading_config"); !st) return st;
        }
        // Has to come last, since the name is free only once the old table is gone.
        return sql::exec(db, "ALTER TABLE global_trading_config_new RENAME TO global_trading_config");
    });
}

// Follows the same path as the global rebuild but keeps every row. The old table must exist,
// because its DROP has no IF EXISTS; the caller ensures this by calling only after finding a
// take_profit_pct column in it.
core::Status rebuild_strategy_table(SQLite::Database& db, const std::vector<std::string>& old_columns) {
    return sql::atomically(db, [&]() -> core::Status {
        if (auto st = sql::exec(db, "DROP TABLE IF EXISTS strategy_configs_new"); !st) return st;
        if (auto st = sql::exec(db, fmt::format("CREATE TABLE strategy_configs_new {}", kStrategyColumns)); !st) {
            return st;
        }
        // Rows without a name have no key to be stored under, so such a table is replaced by an
        // empty one.
        if (sql::contains(old_columns, "strategy_name")) {
            CopyLists lists;
            append(lists, "strategy_name", "strategy_name");
            append_present(lists, kStrategyCopied, old_columns);
            // The old take_profit_pct values are not in the lists and end with the old table.
            auto copy = fmt::format("INSERT INTO strategy_configs_new ({}) SELECT {} FROM strategy_configs",
                                    lists.targets, lists.sources);
            if (auto st = sql::exec(db, copy); !st) return st;
        }
        if (auto st = sql::exec(db, "DROP TABLE strategy_configs"); !st) return st;
        return sql::exec(db, "ALTER TABLE strategy_configs_new RENAME TO strategy_configs");
    });
}

// The old inverted flag becomes manual_trades_auto_sell_enabled once: the
// column goes in the same transaction, so a later choice of the user is
// never overwritten by a stale value.
void migrate_inverted_auto_sell_flag(SQLite::Database& db) {
    auto columns = sql::table_columns(db, "global_trading_config");
    // The old column's presence is the marker that the migration is still due. A failed column
    // lookup also ends here, leaving the table as it was.
    if (!columns || !sql::contains(*columns, "manual_trades_auto_sell_disabled")) return;
    auto st = sql::atomically(db, [&]() -> core::Status {
        // 1 becomes 0, while 0 and NULL both become 1, so a flag that was never set leaves
        // auto-sell on.
        auto update = sql::exec(db,
                                "UPDATE global_trading_config SET manual_trades_auto_sell_enabled = "
                                "CASE WHEN manual_trades_auto_sell_disabled = 1 THEN 0 ELSE 1 END");
        // Stops before the DROP, which would otherwise discard the old flag before its value had
        // been carried over.
        if (!update) return update;
        return sql::exec(db, "ALTER TABLE global_trading_config DROP COLUMN manual_trades_auto_sell_disabled");
    });
    // A failure here is logged and does not stop the set-up. As long as the old column is still
    // there, the next run tries again.
    if (!st) {
        LOG.warn("⚠️ Could not migrate manual_trades_auto_sell_disabled: {}", st.error());
        return;
    }
    core::console("✅ Migrated manual_trades_auto_sell_disabled → manual_trades_auto_sell_enabled with inverted logic");
}

// Row 1 with the code defaults for the settings the first versions knew; the
// later settings take their column defaults.
core::Status seed_global_row(SQLite::Database& db) {
    // Default-constructed, so the defaults in the model type decide the seeded values, not those
    // in kGlobalColumns.
    const model::GlobalTradingConfig d;
    try {
        // OR IGNORE leaves an existing row 1 untouched, so settings already stored survive each
        // run of the set-up.
        SQLite::Statement q(db,
                            "INSERT OR IGNORE INTO global_trading_config (id, buy_amount_sol, max_trades_per_token, "
                            "max_concurrent_trades, stop_loss_pct, take_profit_config, trading_mode, execution_mode, "
                            "trading_enabled, max_age_minutes, max_total_sol_at_risk, trailing_stop_enabled, "
                            "trailing_retrace_pct, min_trailing_protection, min_profit_for_trailing) "
                            "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
        q.bind(1, d.buy_amount_sol);
        q.bind(2, static_cast<std::int64_t>(d.max_trades_per_token));
        q.bind(3, static_cast<std::int64_t>(d.max_concurrent_trades));
        q.bind(4, d.stop_loss_pct);
        // The whole take-profit plan goes into one text column.
        q.bind(5, model::take_profit_json_text(d.take_profit));
        q.bind(6, d.trading_mode);
        q.bind(7, d.execution_mode);
        q.bind(8, d.trading_enabled ? 1 : 0);
        q.bind(9, d.max_age_minutes);
        q.bind(10, d.max_total_sol_at_risk);
        q.bind(11, d.trailing_stop_enabled ? 1 : 0);
        q.bind(12, d.trailing_retrace_pct);
        q.bind(13, d.min_trailing_protection);
        q.bind(14, d.min_profit_for_trailing);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// key is the primary key, so a balance already stored is kept and only absent keys are filled in.
// The amounts are quoted because the value column is TEXT.
constexpr std::array kBalanceSeeds{
    "INSERT OR IGNORE INTO config (key, value) VALUES ('initial_sol_balance', '10.0')",
    "INSERT OR IGNORE INTO config (key, value) VALUES ('initial_balance_simulation', '10.0')",
    "INSERT OR IGNORE INTO config (key, value) VALUES ('initial_balance_real', '0.0')",
    "INSERT OR IGNORE INTO config (key, value) VALUES ('wallet_sol_balance_real', '0.0')",
};

const std::vector<std::string>& current_strategy_layout() {
    // Must equal the columns of kStrategyColumns followed by take_profit_pct, in that order,
    // because the vectors are compared element by element. If a column were added there but not
    // here, the finished table would never match and would be rebuilt on every run.
    static const std::vector<std::string> layout = {"strategy_name", "entry_threshold", "custom_params",
                                                    "created_at",    "updated_at",      "take_profit_pct"};
    return layout;
}

// Marks a failure to read a table's columns, before that table has been touched; step_failed()
// marks a statement or migration that did not go through.
ConfigTablesOutcome layout_check_failed(const std::string& error) {
    return {ConfigTablesOutcome::Failure::layout_check, error};
}
ConfigTablesOutcome step_failed(const std::string& error) { return {ConfigTablesOutcome::Failure::step, error}; }

}  // namespace

// Runs on new and existing files alike, so each step must tolerate its own earlier result. The
// order matters: table layouts first, then missing columns, then the migrations that use those
// columns, and the seed rows after the tables they go into. The first essential failure ends the
// run, while the steps that only log a warning let it go on.
ConfigTablesOutcome create_config_tables(Database& database) {
    SQLite::Database& db = database.connection();

    // The global row's layout: no take-profit column means a pre-plan layout.
    auto global_columns = sql::table_columns(db, "global_trading_config");
    if (!global_columns) return layout_check_failed(global_columns.error());
    if (sql::contains(*global_columns, "take_profit_config")) {
        if (auto st = sql::exec(db, fmt::format("CREATE TABLE IF NOT EXISTS global_trading_config {}", kGlobalColumns));
            !st) {
            return step_failed(st.error());
        }
    } else if (auto st = rebuild_global_table(db, *global_columns); !st) {
        return step_failed(st.error());
    }

    // Strategy tables of older files declare a take_profit_pct of their own,
    // which nothing reads; they are rebuilt to the current five columns
    // (the column list below then appends it again with its default). A
    // table already in the current layout is left alone.
    auto strategy_columns = sql::table_columns(db, "strategy_configs");
    if (!strategy_columns) return layout_check_failed(strategy_columns.error());
    // A new file has no columns here, so it takes the CREATE branch and gains take_profit_pct
    // further down. On the next run its six columns equal the current layout, and the CREATE
    // changes nothing.
    if (sql::contains(*strategy_columns, "take_profit_pct") && *strategy_columns != current_strategy_layout()) {
        if (auto st = rebuild_strategy_table(db, *strategy_columns); !st) return step_failed(st.error());
    } else if (auto st = sql::exec(db, fmt::format("CREATE TABLE IF NOT EXISTS strategy_configs {}", kStrategyColumns));
               !st) {
        return step_failed(st.error());
    }

    if (auto st = sql::exec(db, kActiveStrategy); !st) return step_failed(st.error());

    // Follows the rebuilds, whose new tables lack the late columns. It precedes the flag
    // migration, which writes manual_trades_auto_sell_enabled, and the seeding, whose INSERT names
    // columns such as stop_loss_pct that an older table may not have had.
    sql::add_missing_columns(db, "global_trading_config", kGlobalLateColumns);
    sql::add_missing_columns(db, "strategy_configs", kStrategyLateColumns);

    migrate_inverted_auto_sell_flag(db);

    if (auto st = migrate_strategy_parameters(database); !st) return step_failed(st.error());

    // Runs every time and matches nothing once the row is gone. A failure only warns, since a
    // leftover row does not keep the remaining tables from being set up.
    if (auto st = sql::exec(db, "DELETE FROM strategy_configs WHERE strategy_name = 'conservative'"); !st) {
        LOG.warn("⚠️ Could not remove the retired 'conservative' strategy: {}", st.error());
    }

    // Applies only while there is no row 1, so a strategy chosen earlier stays active.
    if (auto st = sql::exec(db, "INSERT OR IGNORE INTO active_strategy (id, strategy_name) VALUES (1, 'bollinger')");
        !st) {
        return step_failed(st.error());
    }
    if (auto st = seed_global_row(db); !st) return step_failed(st.error());

    // The balance seeds below insert into this table, so it has to exist first.
    if (auto st = sql::exec(db, kConfig); !st) return step_failed(st.error());
    for (const char* seed : kBalanceSeeds) {
        if (auto st = sql::exec(db, seed); !st) return step_failed(st.error());
    }
    return {};
}

}  // namespace vexarin::database
