#include "database/balance_figures.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>
#include <string>

#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_row.hpp"
#include "database/trade_select.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {
namespace {

constexpr std::string_view kSimulation = "simulation";

// TOTAL() is 0.0 over no row and skips NULL; MAX and MIN are NULL over no row.
constexpr const char* kClosedTotals =
    "SELECT COUNT(*),\n"
    "COALESCE(SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), 0),\n"
    "COALESCE(SUM(CASE WHEN pnl < 0 THEN 1 ELSE 0 END), 0),\n"
    "TOTAL(pnl), MAX(pnl), MIN(pnl), TOTAL(total_fees_sol)\n"
    "FROM trades WHERE status = 'closed' AND mode = ?1";

}  // namespace

core::Result<ClosedTradeTotals> closed_trade_totals(Database& db, std::string_view mode) {
    try {
        auto lent_q = db.statement(kClosedTotals);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mode));
        if (!q.executeStep()) return core::make_error(std::string(sql::NO_ROWS_ERROR));
        const StatementCells row(q);
        ClosedTradeTotals t;
        auto closed = read_integer_cell(row, 0);
        if (!closed) return closed.take_error();
        auto wins = read_integer_cell(row, 1);
        if (!wins) return wins.take_error();
        auto losses = read_integer_cell(row, 2);
        if (!losses) return losses.take_error();
        auto pnl = read_real_cell(row, 3);
        if (!pnl) return pnl.take_error();
        auto best = read_optional_real_cell(row, 4);
        if (!best) return best.take_error();
        auto worst = read_optional_real_cell(row, 5);
        if (!worst) return worst.take_error();
        auto fees = read_real_cell(row, 6);
        if (!fees) return fees.take_error();
        t.closed = *closed;
        t.wins = *wins;
        t.losses = *losses;
        t.realized_pnl_sol = *pnl;
        t.best_pnl = *best;
        t.worst_pnl = *worst;
        t.fees_sol = *fees;
        return t;
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

core::Result<std::vector<model::TradeRecord>> open_trades_of_mode(Database& db, std::string_view mode) {
    const SqlValue params[] = {SqlValue(std::string(mode))};
    return select_trades(db,
                         "SELECT " + trade_column_list("t") +
                             "\nFROM trades t\n"
                             "WHERE t.status IN ('open', 'partial') AND t.mode = ?1\n"
                             "ORDER BY t.open_date DESC",
                         params);
}

core::Result<BalanceFigures> read_balance_figures(Database& db) {
    BalanceFigures figures;
    try {
        // Deferred: the read transaction begins with the first SELECT and
        // every read below sees that one state of the file.
        SQLite::Transaction reading(db.connection());
        auto config = db.get_global_trading_config();
        if (!config) {
            figures.mode_error = config.error();
            figures.trading_mode = std::string(kSimulation);
        } else {
            figures.trading_mode = *config ? (*config)->trading_mode : std::string(kSimulation);
        }
        auto initial = db.get_initial_balance();
        if (!initial) return core::make_error("Failed to get initial balance: " + initial.error());
        figures.initial_balance = *initial;
        if (auto open = open_trades_of_mode(db, figures.trading_mode)) {
            figures.open_trades = std::move(*open);
        } else {
            figures.open_trades_error = open.error();
        }
        if (auto closed = closed_trade_totals(db, figures.trading_mode)) {
            figures.closed = *closed;
        } else {
            figures.closed_error = closed.error();
        }
        reading.commit();
    } catch (const std::exception& e) {
        return core::make_error("Failed to get initial balance: " + std::string(e.what()));
    }
    return figures;
}

}  // namespace vexarin::database
