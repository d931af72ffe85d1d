// Default strategies that are missing, empty, or lack parameters added by
// later versions are completed at set-up.
#include <SQLiteCpp/Statement.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database/data_migrations.hpp"
#include "database/database.hpp"
#include "model/trading_config.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::migration"};

// A failed save is logged and goes no further, so one strategy that cannot be stored does not keep
// the remaining ones from being migrated.
void save_or_warn(Database& db, const std::string& name, const model::StrategyParameters& params) {
    if (auto st = db.save_strategy_config(name, params); !st) {
        LOG.warn("🔧 [DB-MIGRATION] Could not store strategy '{}': {}", name, st.error());
    }
}

// Default keys the stored parameters lack; stored values always win.
void complete_parameters(Database& db, const std::string& name, const model::StrategyParameters& defaults,
                         const std::string& stored_text) {
    auto parsed = core::parse_json(stored_text);
    // Text that does not parse counts as an empty object: every default key is then missing, and
    // the row is rewritten with the defaults.
    core::Json stored = parsed ? std::move(parsed).value() : core::Json::object();
    const core::Json& wanted = defaults.custom_params;
    // Merging works key by key, so both sides must be objects. When either is not, the row is left
    // as it stands.
    if (!stored.is_object() || !wanted.is_object() || wanted.empty()) {
        LOG.info("🔧 [DB-MIGRATION] Strategy '{}' already has all params up-to-date", name);
        return;
    }
    bool missing = false;
    for (const auto& [key, value] : wanted.items()) {
        if (!stored.contains(key)) missing = true;
    }
    if (!missing) {
        LOG.info("🔧 [DB-MIGRATION] Strategy '{}' already has all params up-to-date", name);
        return;
    }
    LOG.info("🔧 [DB-MIGRATION] Strategy '{}' missing keys - merging with defaults", name);
    model::StrategyParameters merged = defaults;
    // Stored keys are laid over the defaults, including keys the defaults do not know. Defaults
    // {a: 1, b: 2} and stored {a: 5, c: 7} give {a: 5, b: 2, c: 7}.
    for (const auto& [key, value] : stored.items()) merged.custom_params[key] = value;
    save_or_warn(db, name, merged);
}

}  // namespace

core::Status migrate_strategy_parameters(Database& db) {
    const auto defaults = model::default_strategies();
    LOG.info("🔧 [DB-MIGRATION] Starting strategy migration with {} default strategies", defaults.size());
    std::optional<SQLite::Statement> lookup;
    try {
        // Prepared once and rebound for each strategy. Failing here ends the migration with an
        // error, since no strategy could be looked up; later failures concern a single name and
        // only produce a warning.
        lookup.emplace(db.connection(), "SELECT custom_params FROM strategy_configs WHERE strategy_name = ?1");
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    for (const auto& [name, params] : defaults) {
        LOG.info("🔧 [DB-MIGRATION] Processing strategy: {}", name);
        std::optional<std::string> stored;
        try {
            (void)lookup->tryReset();
            // SQLite refuses to bind to a statement that is still mid-run. The reset before this
            // line covers earlier rounds that left through a continue without reaching the reset
            // after the read.
            lookup->bind(1, name);
            if (lookup->executeStep()) {
                const auto& cell = lookup->getColumn(0);
                if (!cell.isText()) {
                    LOG.warn("🔧 [DB-MIGRATION] Error processing strategy '{}': custom_params is not text", name);
                    continue;
                }
                // Copies the text out, because the column's content is gone once the statement is
                // reset. That reset also ends the read before a save writes to the table.
                stored = cell.getString();
            }
            (void)lookup->tryReset();
        } catch (const std::exception& e) {
            LOG.warn("🔧 [DB-MIGRATION] Error processing strategy '{}': {}", name, e.what());
            continue;
        }
        // No row was found, which differs from a row with empty text: that one has a value and is
        // handled below.
        if (!stored) {
            LOG.info("🔧 [DB-MIGRATION] Strategy '{}' doesn't exist, creating with defaults", name);
            save_or_warn(db, name, params);
            continue;
        }
        const auto trimmed = core::trim(*stored);
        // Only the exact text {} is caught here. A spelling such as { } goes on to
        // complete_parameters, where it parses to an object lacking every default key.
        if (trimmed.empty() || trimmed == "{}") {
            LOG.info("🔧 [DB-MIGRATION] Strategy '{}' has empty params, updating with defaults", name);
            save_or_warn(db, name, params);
            continue;
        }
        complete_parameters(db, name, params, *stored);
    }
    LOG.info("🔧 [DB-MIGRATION] Strategy migration completed");
    return {};
}

}  // namespace vexarin::database
