#include "database/trade_stats.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/precise_decimal.hpp"
#include "core/log.hpp"
#include "database/position_value.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_state_cells.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_stats"};

constexpr std::string_view kTradePnl = TRADE_NET_PNL_SQL;

// The mode is always ?1 and is bound, never written into the statement.
class ModeFilter {
public:
    explicit ModeFilter(std::optional<std::string_view> mode) : mode_(mode) {}

    std::string where() const { return mode_ ? " WHERE mode = ?1" : ""; }
    std::string and_() const { return mode_ ? " AND mode = ?1" : ""; }
    void bind(SQLite::Statement& q) const {
        if (mode_) q.bind(1, std::string(*mode_));
    }

private:
    std::optional<std::string_view> mode_;
};

struct Counts {
    std::int64_t total = 0, open = 0, closed = 0, wins = 0, losses = 0;
};

core::Result<Counts> read_counts(SQLite::Database& db, const ModeFilter& filter) {
    const std::string statement = fmt::format(
        "SELECT COUNT(*) as total,\n"
        "COALESCE(SUM(CASE WHEN status IN ('open', 'partial') THEN 1 ELSE 0 END), 0) as open_count,\n"
        "COALESCE(SUM(CASE WHEN status = 'closed' THEN 1 ELSE 0 END), 0) as closed_count,\n"
        "COALESCE(SUM(CASE WHEN status = 'closed' AND {0} > 0 THEN 1 ELSE 0 END), 0) as wins,\n"
        "COALESCE(SUM(CASE WHEN status = 'closed' AND {0} < 0 THEN 1 ELSE 0 END), 0) as losses\n"
        "FROM trades{1}",
        kTradePnl, filter.where());
    SQLite::Statement q(db, statement);
    filter.bind(q);
    if (!q.executeStep()) return sql::no_rows_error();
    const StatementCells row(q);
    Counts c;
    std::int64_t* fields[] = {&c.total, &c.open, &c.closed, &c.wins, &c.losses};
    for (int i = 0; i < 5; ++i) {
        auto value = read_integer_cell(row, i);
        if (!value) return value.take_error();
        *fields[i] = *value;
    }
    return c;
}

// The trades per status, over every mode: a diagnostic of what the table
// holds when the figures look wrong.
core::Status log_statuses(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT DISTINCT status, COUNT(*) FROM trades GROUP BY status");
    LOG.info("🔍 [DB-STATS] Trade statuses in database:");
    while (q.executeStep()) {
        const StatementCells row(q);
        auto status = read_text_cell(row, 0);
        if (!status) return status.take_error();
        auto count = read_integer_cell(row, 1);
        if (!count) return count.take_error();
        LOG.info("  - Status '{}': {} trades", *status, *count);
    }
    return {};
}

core::Result<double> read_sum(SQLite::Database& db, const std::string& statement, const ModeFilter& filter) {
    SQLite::Statement q(db, statement);
    filter.bind(q);
    if (!q.executeStep()) return sql::no_rows_error();
    return read_real_cell(StatementCells(q), 0);
}

struct StepFigures {
    double realized_pnl = 0.0;
    double sold_percentage = 0.0;
};

// Realised P&L and share sold by executed steps of every open trade, by id.
std::map<std::string, StepFigures> read_step_figures(SQLite::Database& db, const ModeFilter& filter) {
    SQLite::Statement q(db, "SELECT id, COALESCE(realized_pnl, 0.0), steps_json\n"
                            "FROM trades WHERE status IN ('open', 'partial')" +
                                filter.and_());
    filter.bind(q);
    std::map<std::string, StepFigures> figures;
    while (q.executeStep()) {
        const StatementCells row(q);
        auto id = read_text_cell(row, 0);
        if (!id) continue;
        // Caught with the statement's own failures below.
        const auto steps = stored_steps(text_cell_or(row, 2, "[]"));
        if (!steps) throw std::runtime_error(steps.error());
        figures[*id] = StepFigures{real_cell_or(row, 1, 0.0), executed_sell_percentage(*steps)};
    }
    return figures;
}

struct OpenTradeRow {
    std::string id;
    double amount_sol = 0.0;
    double buy_price = 0.0;
    double current_price = 0.0;
    std::string take_profit_mode;
    double original_token_amount = 0.0;
    double remaining_token_amount = 0.0;
    double total_sold_sol = 0.0;
};

core::Result<OpenTradeRow> open_trade_from_cells(const RowCells& row) {
    OpenTradeRow t;
    auto id = read_text_cell(row, 0);
    if (!id) return id.take_error();
    t.id = std::move(id).value();
    double* prices[] = {&t.amount_sol, &t.buy_price, &t.current_price};
    for (int i = 0; i < 3; ++i) {
        auto value = read_real_cell(row, i + 1);
        if (!value) return value.take_error();
        *prices[i] = *value;
    }
    t.take_profit_mode = text_cell_or(row, 4, "sell_all");
    t.original_token_amount = real_cell_or(row, 5, 0.0);
    t.remaining_token_amount = real_cell_or(row, 6, 0.0);
    t.total_sold_sol = real_cell_or(row, 7, 0.0);
    return t;
}

core::Result<std::vector<OpenTradeRow>> read_open_trades(SQLite::Database& db, const ModeFilter& filter) {
    SQLite::Statement q(db, "SELECT id, amount_sol, buy_price, current_price, take_profit_mode,\n"
                            "original_token_amount, remaining_token_amount, total_sold_sol\n"
                            "FROM trades WHERE status IN ('open', 'partial')" +
                                filter.and_());
    filter.bind(q);
    std::vector<OpenTradeRow> rows;
    while (q.executeStep()) {
        auto row = open_trade_from_cells(StatementCells(q));
        if (!row) return row.take_error();
        rows.push_back(std::move(row).value());
    }
    return rows;
}

double open_position_pnl(const OpenTradeRow& t, const std::map<std::string, StepFigures>& figures) {
    if (t.take_profit_mode == "partial_steps" && t.original_token_amount > 0.0) {
        const auto found = figures.find(t.id);
        const StepFigures f = found == figures.end() ? StepFigures{} : found->second;
        const double unsold_fraction = (100.0 - f.sold_percentage) / 100.0;
        const double unsold_tokens = unsold_token_amount(unsold_fraction, t.original_token_amount);
        return t.current_price * unsold_tokens - t.amount_sol * unsold_fraction + f.realized_pnl;
    }
    return core::calculate_pnl(t.current_price, t.buy_price, t.amount_sol);
}

core::Result<model::TradeStats> compute(SQLite::Database& db, const ModeFilter& filter) {
    auto counts = read_counts(db, filter);
    if (!counts) return counts.take_error();
    LOG.info("🔍 [DB-STATS] Raw counts from database: total={}, open={}, closed={}, wins={}, losses={}",
             counts->total, counts->open, counts->closed, counts->wins, counts->losses);
    if (auto st = log_statuses(db); !st) return st.take_error();

    const std::string sum = fmt::format("SELECT COALESCE(SUM({}), 0.0) FROM trades WHERE ", kTradePnl);
    auto realized_closed = read_sum(db, sum + "status = 'closed'" + filter.and_(), filter);
    if (!realized_closed) return realized_closed.take_error();

    const auto figures = read_step_figures(db, filter);
    auto open_trades = read_open_trades(db, filter);
    if (!open_trades) return open_trades.take_error();

    model::TradeStats stats;
    stats.total = counts->total;
    stats.open_count = counts->open;
    stats.closed_count = counts->closed;
    stats.wins = counts->wins;
    stats.losses = counts->losses;
    // Only closed trades have realised money; what the steps of a partial
    // trade earned is part of its open P&L below, so it counts once.
    stats.realized_pnl = *realized_closed;
    for (const auto& t : *open_trades) stats.open_pnl += open_position_pnl(t, figures);
    stats.win_rate = counts->closed > 0
                         ? static_cast<double>(counts->wins) / static_cast<double>(counts->closed) * 100.0
                         : 0.0;
    stats.total_pnl = stats.realized_pnl + stats.open_pnl;
    return stats;
}

}  // namespace

core::Result<model::TradeStats> get_trade_stats_filtered(Database& db, std::optional<std::string_view> mode) {
    try {
        return compute(db.connection(), ModeFilter(mode));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
