// The trading configuration rows: global settings (row 1), one row per
// strategy, and the active strategy's name.
#include <SQLiteCpp/Statement.h>

#include <limits>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "model/trading_config.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trading_config"};

// read_global_row takes these 24 columns by position, not by name. A column added, removed or
// moved here needs the same change there.
constexpr const char* kSelectGlobal =
    "SELECT buy_amount_sol, max_trades_per_token, max_concurrent_trades, stop_loss_pct, take_profit_config,\n"
    "trading_mode, execution_mode, trading_enabled, max_age_minutes, max_total_sol_at_risk,\n"
    "trailing_stop_enabled, score_exit_threshold, score_exit_enabled, trailing_retrace_pct,\n"
    "min_trailing_protection, min_profit_for_trailing, priority_fee_sol, network_fee_sol,\n"
    "slippage_percentage, timeframe_mode, timeframe_seconds, max_spread_percentage, buy_once_only,\n"
    "manual_trades_auto_sell_enabled\n"
    "FROM global_trading_config WHERE id = 1";

// REPLACE removes the old row and inserts a new one, which would lose created_at. The inner SELECT
// carries the stored value over, and ?25 is used only when row 1 does not exist yet. The fixed id
// 1 keeps the table's settings in a single row.
constexpr const char* kSaveGlobal =
    "INSERT OR REPLACE INTO global_trading_config (\n"
    "id, buy_amount_sol, max_trades_per_token, max_concurrent_trades, stop_loss_pct, take_profit_config,\n"
    "trading_mode, execution_mode, trading_enabled, max_age_minutes, max_total_sol_at_risk,\n"
    "trailing_stop_enabled, score_exit_threshold, score_exit_enabled, trailing_retrace_pct,\n"
    "min_trailing_protection, min_profit_for_trailing, priority_fee_sol, network_fee_sol,\n"
    "slippage_percentage, timeframe_mode, timeframe_seconds, max_spread_percentage, buy_once_only,\n"
    "manual_trades_auto_sell_enabled, created_at, updated_at\n"
    ") VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,\n"
    "?21, ?22, ?23, ?24, COALESCE((SELECT created_at FROM global_trading_config WHERE id = 1), ?25), ?26)";

// Reads the cells of one row in order, stopping at the first failure.
class CellReader {
public:
    // Keeps a reference only, so the row must outlive the reader.
    explicit CellReader(const RowCells& row) : row_(row) {}

    template <typename T>
    void take(T& out, core::Result<T> (*read)(const RowCells&, int)) {
        // The position moves on even after an error, while the cell itself is then left unread.
        // Callers can thus list all their reads in a row and test error() once at the end; the
        // message kept is that of the first failure, and out is unchanged from there on.
        const int position = next_++;
        if (error_) return;
        auto v = read(row_, position);
        if (!v) {
            error_ = v.error();
            return;
        }
        out = std::move(v).value();
    }

    // A nullable number, with the value a NULL cell stands for.
    void real_or(double& out, double when_null) {
        std::optional<double> v;
        take(v, read_optional_real_cell);
        // After a failure v is empty just as for a NULL cell, so without this test the default
        // would be written over out.
        if (!error_) out = v.value_or(when_null);
    }
    void bool_or(bool& out, bool when_null) {
        std::optional<std::int64_t> v;
        take(v, read_optional_integer_cell);
        // Any non-zero integer counts as true, so a stored 2 reads as true.
        if (!error_) out = v ? *v != 0 : when_null;
    }
    // A count that may not be negative.
    void unsigned_or(std::uint64_t& out, std::optional<std::uint64_t> when_null) {
        // Saved before take() advances next_, so that the messages below name the cell that was
        // read and not the one after it.
        const int position = next_;
        std::optional<std::int64_t> v;
        take(v, read_optional_integer_cell);
        if (error_) return;
        if (!v) {
            // Passing no default marks the column as required: a NULL there becomes an error
            // instead of a value.
            if (when_null) {
                out = *when_null;
            } else {
                error_ = fmt::format("Invalid column type Null at index: {}, name: {}", position, row_.name(position));
            }
            return;
        }
        // A plain cast would turn -1 into 18446744073709551615, a limit so high that it limits
        // nothing.
        if (*v < 0) {
            error_ = fmt::format("Integer {} out of range at index {}", *v, position);
            return;
        }
        out = static_cast<std::uint64_t>(*v);
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    const RowCells& row_;
    int next_ = 0;
    std::optional<std::string> error_;
};

// Each call consumes the next cell, so the calls must stay in the column order of kSelectGlobal.
// When a cell fails, the returned settings are only partly filled, and the caller has to look at
// cells.error() before using them.
model::GlobalTradingConfig read_global_row(CellReader& cells) {
    model::GlobalTradingConfig c;
    std::string take_profit_text;
    std::optional<std::string> timeframe;
    cells.take(c.buy_amount_sol, read_real_cell);
    cells.unsigned_or(c.max_trades_per_token, std::nullopt);
    cells.unsigned_or(c.max_concurrent_trades, std::nullopt);
    cells.take(c.stop_loss_pct, read_real_cell);
    cells.take(take_profit_text, read_text_cell);
    cells.take(c.trading_mode, read_text_cell);
    cells.take(c.execution_mode, read_text_cell);
    cells.take(c.trading_enabled, read_bool_cell);
    cells.take(c.max_age_minutes, read_real_cell);
    cells.take(c.max_total_sol_at_risk, read_real_cell);
    cells.take(c.trailing_stop_enabled, read_bool_cell);
    // From here on most columns may be NULL, and the second argument stands in for it. Only NULL
    // triggers it: a stored threshold of 0 stays 0, while NULL becomes 40.
    cells.real_or(c.score_exit_threshold, 40.0);
    cells.bool_or(c.score_exit_enabled, true);
    cells.real_or(c.trailing_retrace_pct, 50.0);
    cells.real_or(c.min_trailing_protection, 3.0);
    cells.real_or(c.min_profit_for_trailing, 35.0);
    cells.real_or(c.priority_fee_sol, 0.00005);
    cells.real_or(c.network_fee_sol, 0.000005);
    cells.real_or(c.slippage_percentage, 1.0);
    cells.take(timeframe, read_optional_text_cell);
    cells.unsigned_or(c.timeframe_seconds, 1);
    cells.real_or(c.max_spread_percentage, 10.0);
    cells.bool_or(c.buy_once_only, false);
    cells.bool_or(c.manual_trades_auto_sell_enabled, true);
    // Leaves before the plan is parsed, because after a failed read take_profit_text may still be
    // empty.
    if (cells.error()) return c;

    // An unreadable plan falls back to the default partial-steps plan rather
    // than locking the user out of the whole configuration.
    auto plan = model::TakeProfitConfig::from_json_text(take_profit_text);
    c.take_profit = plan ? std::move(plan).value() : model::TakeProfitConfig{};
    // Only the exact text "timeframe" selects that mode; NULL and any other text mean live.
    c.timeframe_mode = timeframe && *timeframe == "timeframe" ? model::TimeframeMode::timeframe
                                                              : model::TimeframeMode::live;
    return c;
}

// SQLite integers are signed 64-bit, so 9223372036854775807 is the largest count that fits. One
// more would be stored as a negative number, which unsigned_or refuses on the next load; failing
// at the save keeps the row readable.
core::Result<std::int64_t> as_sql_integer(std::uint64_t v, std::string_view field) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return core::make_error(fmt::format("{} {} does not fit a database integer", field, v));
    }
    return static_cast<std::int64_t>(v);
}

// custom_params as stored: parsed JSON, or the conversion error naming the
// column, so a damaged row is reported rather than silently replaced.
core::Result<core::Json> read_custom_params(const std::string& text, int position) {
    // The position serves the error text only and must be the column's index in the query that was
    // run.
    auto parsed = core::parse_json(text);
    if (!parsed) {
        return core::make_error(
            fmt::format("Conversion error from type Text at index: {}, JSON parse error: {}", position, parsed.error()));
    }
    return parsed;
}

// The two positions are passed in because the callers select different columns: the single lookup
// uses 0 and 1, the full list 1 and 2 after the name. The parameters are read before the
// threshold, so when both are damaged the error is about the parameters.
core::Result<model::StrategyParameters> read_parameters(const RowCells& row, int threshold_at, int params_at) {
    auto text = read_text_cell(row, params_at);
    if (!text) return text.take_error();
    auto params = read_custom_params(*text, params_at);
    if (!params) return params.take_error();
    auto threshold = read_real_cell(row, threshold_at);
    if (!threshold) return threshold.take_error();
    return model::StrategyParameters{*threshold, std::move(params).value()};
}

}  // namespace

// Has three outcomes to tell apart: an error, an empty optional when row 1 does not exist, and the
// settings. get_trading_configuration relies on this, since it writes defaults only in the second
// case.
core::Result<std::optional<model::GlobalTradingConfig>> Database::get_global_trading_config() {
    try {
        auto lent_q = statement(kSelectGlobal);
        SQLite::Statement& q = *lent_q;
        if (!q.executeStep()) return std::optional<model::GlobalTradingConfig>{};
        StatementCells row(q);
        CellReader cells(row);
        auto config = read_global_row(cells);
        // This test must come before config is handed out, as a failed read leaves it half filled.
        if (cells.error()) return core::make_error(*cells.error());
        return std::optional<model::GlobalTradingConfig>(std::move(config));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Status Database::save_global_trading_config(const model::GlobalTradingConfig& c) {
    // All three counts are converted before a statement is requested, so a value that does not fit
    // returns an error with the stored row untouched.
    auto per_token = as_sql_integer(c.max_trades_per_token, "max_trades_per_token");
    if (!per_token) return per_token.take_error();
    auto concurrent = as_sql_integer(c.max_concurrent_trades, "max_concurrent_trades");
    if (!concurrent) return concurrent.take_error();
    auto timeframe_seconds = as_sql_integer(c.timeframe_seconds, "timeframe_seconds");
    if (!timeframe_seconds) return timeframe_seconds.take_error();
    // One reading of the clock serves both time columns, so a first save has equal created_at and
    // updated_at.
    const std::int64_t now = core::now_millis();
    try {
        auto lent_q = statement(kSaveGlobal);
        SQLite::Statement& q = *lent_q;
        // Parameters 1 to 24 follow the column list of kSaveGlobal. A swap of two numbers of the
        // same kind would raise no error and store the values in the wrong columns.
        q.bind(1, c.buy_amount_sol);
        q.bind(2, static_cast<std::int64_t>(*per_token));
        q.bind(3, static_cast<std::int64_t>(*concurrent));
        q.bind(4, c.stop_loss_pct);
        // The plan is stored as JSON text, which read_global_row parses again on load.
        q.bind(5, model::take_profit_json_text(c.take_profit));
        q.bind(6, c.trading_mode);
        q.bind(7, c.execution_mode);
        q.bind(8, c.trading_enabled ? 1 : 0);
        q.bind(9, c.max_age_minutes);
        q.bind(10, c.max_total_sol_at_risk);
        q.bind(11, c.trailing_stop_enabled ? 1 : 0);
        q.bind(12, c.score_exit_threshold);
        q.bind(13, c.score_exit_enabled ? 1 : 0);
        q.bind(14, c.trailing_retrace_pct);
        q.bind(15, c.min_trailing_protection);
        q.bind(16, c.min_profit_for_trailing);
        q.bind(17, c.priority_fee_sol);
        q.bind(18, c.network_fee_sol);
        q.bind(19, c.slippage_percentage);
        // On load only the text "timeframe" is recognised, so the text written for that mode has
        // to be exactly this or the setting comes back as live.
        q.bind(20, std::string(model::timeframe_mode_text(c.timeframe_mode)));
        q.bind(21, static_cast<std::int64_t>(*timeframe_seconds));
        q.bind(22, c.max_spread_percentage);
        q.bind(23, c.buy_once_only ? 1 : 0);
        q.bind(24, c.manual_trades_auto_sell_enabled ? 1 : 0);
        q.bind(25, static_cast<std::int64_t>(now));
        q.bind(26, static_cast<std::int64_t>(now));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// An unknown name gives an empty optional and not an error; a row that exists but cannot be read
// is an error.
core::Result<std::optional<model::StrategyParameters>> Database::get_strategy_config(std::string_view name) {
    try {
        auto lent_q = statement("SELECT entry_threshold, custom_params FROM strategy_configs WHERE strategy_name = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(name));
        if (!q.executeStep()) return std::optional<model::StrategyParameters>{};
        auto params = read_parameters(StatementCells(q), 0, 1);
        if (!params) return params.take_error();
        return std::optional<model::StrategyParameters>(std::move(params).value());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// One damaged row fails the whole list, and the rows read before it are dropped, so a caller never
// takes a partial list for the full one.
core::Result<std::vector<std::pair<std::string, model::StrategyParameters>>> Database::get_all_strategy_configs() {
    std::vector<std::pair<std::string, model::StrategyParameters>> all;
    try {
        auto lent_q = statement("SELECT strategy_name, entry_threshold, custom_params FROM strategy_configs "
                            "ORDER BY strategy_name ASC");
        SQLite::Statement& q = *lent_q;
        while (q.executeStep()) {
            StatementCells row(q);
            auto name = read_text_cell(row, 0);
            if (!name) return name.take_error();
            auto params = read_parameters(row, 1, 2);
            if (!params) return params.take_error();
            all.emplace_back(std::move(name).value(), std::move(params).value());
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return all;
}

// REPLACE acts only on a uniqueness conflict, so one row per strategy depends on strategy_name
// being a unique key. As with the global row, the inner SELECT keeps the first created_at; ?1 is
// bound once and used in both places.
core::Status Database::save_strategy_config(std::string_view name, const model::StrategyParameters& params) {
    const std::int64_t now = core::now_millis();
    try {
        auto lent_q = statement("INSERT OR REPLACE INTO strategy_configs (strategy_name, entry_threshold, custom_params, "
                            "created_at, updated_at) VALUES (?1, ?2, ?3, COALESCE((SELECT created_at FROM "
                            "strategy_configs WHERE strategy_name = ?1), ?4), ?5)");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(name));
        q.bind(2, params.entry_threshold);
        // Written as text that read_custom_params must be able to parse, or the strategy can no
        // longer be loaded.
        q.bind(3, core::dump_json(params.custom_params));
        q.bind(4, static_cast<std::int64_t>(now));
        q.bind(5, static_cast<std::int64_t>(now));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Returns the name as stored, without checking that strategy_configs has a row for it; an empty
// optional means none was ever set.
core::Result<std::optional<std::string>> Database::get_active_strategy() {
    try {
        auto lent_q = statement("SELECT strategy_name FROM active_strategy WHERE id = 1");
        SQLite::Statement& q = *lent_q;
        if (!q.executeStep()) return std::optional<std::string>{};
        auto name = read_text_cell(StatementCells(q), 0);
        if (!name) return name.take_error();
        return std::optional<std::string>(std::move(name).value());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// The fixed id 1 makes each call replace the previous choice. The name is not compared with the
// known strategies, so that is up to the caller.
core::Status Database::set_active_strategy(std::string_view name) {
    try {
        auto lent_q = statement("INSERT OR REPLACE INTO active_strategy (id, strategy_name, updated_at) VALUES (1, ?1, ?2)");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(name));
        q.bind(2, static_cast<std::int64_t>(core::now_millis()));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Assembles the configuration from three reads and fills gaps with defaults. This getter can also
// write: missing global settings and an empty strategy table are stored on the way. Errors in
// reading the global row or the strategies fail the call, whereas the active name has a fallback.
core::Result<model::TradingConfiguration> Database::get_trading_configuration() {
    model::TradingConfiguration config;

    auto global = get_global_trading_config();
    if (!global) return global.take_error();
    // The outer value is the result and the inner one the optional, so this asks whether row 1
    // exists, the error case having returned above.
    if (*global) {
        config.global = std::move(**global);
    } else {
        config.global = model::GlobalTradingConfig{};
        // A failed save is only logged, as the defaults in memory are still usable. The row stays
        // absent, so the next call tries again.
        if (auto st = save_global_trading_config(config.global); !st) {
            LOG.warn("⚠️ Could not store the default trading configuration: {}", st.error());
        }
    }

    auto active = get_active_strategy();
    if (active && *active) {
        config.active_strategy = std::move(**active);
    } else {
        core::console("⚠️ [DB-GET-CONFIG] No active strategy in DB, falling back to 'rsi'");
        // The fallback name goes into the returned configuration only; active_strategy in the
        // database is left as it is.
        config.active_strategy = std::string(model::STRATEGY_RSI);
    }

    auto rows = get_all_strategy_configs();
    if (!rows) return rows.take_error();
    config.strategies.clear();
    for (auto& [name, params] : *rows) config.strategies.insert_or_assign(name, std::move(params));
    // Defaults are added only when no strategy is stored at all. With a single stored strategy the
    // result holds just that one, and the defaults are not merged in.
    if (config.strategies.empty()) {
        for (auto& [name, params] : model::default_strategies()) {
            if (auto st = save_strategy_config(name, params); !st) {
                LOG.warn("⚠️ Could not store default strategy {}: {}", name, st.error());
            }
            // Has to follow the save, because it moves params away.
            config.strategies.emplace(name, std::move(params));
        }
    }
    return config;
}

core::Json trading_configuration_document(const model::TradingConfiguration& config) {
    // Starting from an explicit object keeps strategy_configs an object in the output even when
    // there are no strategies.
    core::Json strategies = core::Json::object();
    for (const auto& [name, params] : config.strategies) strategies[name] = params;
    return core::Json{
        {"active_strategy", config.active_strategy},
        {"global_config", config.global},
        {"strategy_configs", std::move(strategies)},
    };
}

}  // namespace vexarin::database
