// Key-value configuration rows and the balances kept in them.
#include <SQLiteCpp/Statement.h>

#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {
namespace {

// A logger named for configuration; in this code it warns of a stored balance that doesn't parse.
const core::Logger LOG{"vexarin::database::config"};

// In SOL. Stands in for a missing simulation balance, and for a stored text that isn't a finite
// number.
constexpr double kDefaultInitialBalance = 10.0;

// The trading mode of the global row; anything unreadable is simulation.
std::string current_mode(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT trading_mode FROM global_trading_config WHERE id = 1");
        // A missing row, a NULL or a value of another type falls through to the default below, as
        // does a query that throws.
        if (q.executeStep() && q.getColumn(0).isText()) return q.getColumn(0).getString();
    } catch (const std::exception&) {
    }
    return "simulation";
}

// Only the exact lower-case "real" selects the real wallet's key.
const char* initial_balance_key(std::string_view mode) {
    return model::names_mode(mode, model::TradeMode::real) ? "initial_balance_real"
                                                                       : "initial_balance_simulation";
}

}  // namespace

// Three outcomes to keep apart: no row is an empty optional, a value that isn't text is an error,
// and a text comes back unparsed.
core::Result<std::optional<std::string>> Database::get_config(std::string_view key) {
    try {
        auto lent_q = statement("SELECT value FROM config WHERE key = ?1");
        // q refers into the lent handle, so lent_q has to outlive each use of it.
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(key));
        if (!q.executeStep()) return std::optional<std::string>{};
        if (!q.getColumn(0).isText()) {
            return core::make_error(fmt::format("Invalid value type for config key {}", key));
        }
        return std::optional<std::string>(q.getColumn(0).getString());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// The mode is read afresh on each call, so a change of mode switches to the other key and leaves
// the first mode's balance stored.
core::Result<std::optional<double>> Database::get_initial_balance() {
    const std::string mode = current_mode(*db_);
    auto stored = get_config(initial_balance_key(mode));
    if (!stored) return stored.take_error();
    if (!*stored) {
        // A real wallet has no invented starting amount: the caller gets an empty optional and
        // must handle it. Simulation gets 10.
        if (model::names_mode(mode, model::TradeMode::real)) return std::optional<double>{};
        return std::optional<double>(kDefaultInitialBalance);
    }
    auto amount = core::parse_f64(**stored);
    // Parsing alone isn't enough, because a text such as "inf" or "nan" may parse to a double that
    // would spoil later sums.
    if (!amount || !std::isfinite(*amount)) {
        LOG.warn("⚠️ Stored initial balance '{}' is not a number, using {}", **stored, kDefaultInitialBalance);
        return std::optional<double>(kDefaultInitialBalance);
    }
    return std::optional<double>(*amount);
}

core::Status Database::store_initial_balance(double amount_sol) {
    if (!std::isfinite(amount_sol)) return core::Status::failure("Initial balance must be a finite number");
    const std::string mode = current_mode(*db_);
    // One text serves both the row and the console line, so what is printed is exactly what was
    // stored.
    const std::string text = core::format_float(amount_sol);
    try {
        auto lent_q = statement("INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
        SQLite::Statement& q = *lent_q;
        q.bind(1, initial_balance_key(mode));
        q.bind(2, text);
        q.exec();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    core::console("💰 Stored initial balance for {} mode: {} SOL", mode, text);
    return {};
}

// Writes the row whole, replacing one with the same key. updated_at is SQLite's clock in seconds
// since 1970, unlike the millisecond times of the ledger.
core::Status Database::set_config(std::string_view key, std::string_view value) {
    try {
        auto lent_q = statement("INSERT OR REPLACE INTO config (key, value, updated_at) "
                            "VALUES (?1, ?2, strftime('%s', 'now'))");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(key));
        q.bind(2, std::string(value));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Status Database::update_wallet_sol_balance(double balance_sol) {
    // Has to be asked apart from the sign: NaN < 0.0 is false, so NaN would pass the next check.
    if (!std::isfinite(balance_sol)) return core::Status::failure("Wallet balance must be a finite number");
    // The last stop for every caller: no path stores a negative balance.
    if (balance_sol < 0.0) {
        return core::Status::failure("Wallet balance must be 0 or more, got " + core::format_float(balance_sol) + " SOL");
    }
    try {
        auto lent_q = statement("INSERT OR REPLACE INTO config (key, value, updated_at) "
                            "VALUES ('wallet_sol_balance_real', ?1, strftime('%s', 'now'))");
        SQLite::Statement& q = *lent_q;
        // Bound as text because get_config refuses values of other types.
        q.bind(1, core::format_float(balance_sol));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
