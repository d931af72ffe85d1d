#include "database/closed_trade_figures.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <exception>
#include <string>

#include <fmt/format.h>

#include "database/closed_money_aggregate.hpp"
#include "database/ledger_store.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_stats.hpp"

namespace vexarin::database {
namespace {

// The mode is ?1, always bound. A trade's P&L is its net P&L
// (TRADE_NET_PNL_SQL), as the balance and the statistics page count it. The
// counts and sums in one aggregate step per closed trade
// (closed_money_aggregate.hpp), as the balance's totals are made; NULL over
// no closed trade.
const std::string& sums_sql() {
    static const std::string text = fmt::format(
        "SELECT closed_money({}, NULL, total_fees_sol, NULL)\n"
        "FROM trades WHERE status IN ('closed', 'stemps') AND mode = ?1",
        TRADE_NET_PNL_SQL);
    return text;
}

// The list runs close_date DESC (a trade without one last), rowid DESC
// between equal dates. The best of equal P&L is the list's last of them,
// so the earliest in the reverse order; the worst is the list's first.
const std::string& best_sql() {
    static const std::string text = fmt::format(
        "SELECT {0}, COALESCE(amount_sol, 0.0) FROM trades\n"
        "WHERE status IN ('closed', 'stemps') AND mode = ?1\n"
        "ORDER BY {0} DESC, close_date ASC, rowid ASC LIMIT 1",
        TRADE_NET_PNL_SQL);
    return text;
}
const std::string& worst_sql() {
    static const std::string text = fmt::format(
        "SELECT {0}, COALESCE(amount_sol, 0.0) FROM trades\n"
        "WHERE status IN ('closed', 'stemps') AND mode = ?1\n"
        "ORDER BY {0} ASC, close_date DESC, rowid DESC LIMIT 1",
        TRADE_NET_PNL_SQL);
    return text;
}

core::Status read_pair(SQLite::Database& db, const std::string& statement, std::string_view mode, double& pnl,
                       double& amount) {
    SQLite::Statement q(db, statement);
    q.bind(1, std::string(mode));
    if (!q.executeStep()) return {};
    const StatementCells row(q);
    auto first = read_real_cell(row, 0);
    if (!first) return first.take_error();
    auto second = read_real_cell(row, 1);
    if (!second) return second.take_error();
    pnl = *first;
    amount = *second;
    return {};
}

core::Result<ClosedTradeFigures> compute(SQLite::Database& db, std::string_view mode) {
    ClosedTradeFigures f;
    {
        SQLite::Statement q(db, sums_sql());
        q.bind(1, std::string(mode));
        if (!q.executeStep()) return sql::no_rows_error();
        const auto money = closed_money_of(q.getColumn(0));
        if (!money) return f;
        f.total = money->trades;
        f.wins = money->wins;
        f.losses = money->losses;
        f.total_pnl = money->pnl;
        f.total_fees_sol = money->fees_sol;
    }
    if (auto best = read_pair(db, best_sql(), mode, f.best_pnl, f.best_amount_sol); !best) return best.take_error();
    if (auto worst = read_pair(db, worst_sql(), mode, f.worst_pnl, f.worst_amount_sol); !worst) {
        return worst.take_error();
    }
    return f;
}

}  // namespace

core::Result<ClosedTradeFigures> closed_trade_figures(Database& db, model::TradeMode trade_mode) {
    const std::string_view mode = model::to_string(trade_mode);
    const auto read = [&]() -> core::Result<ClosedTradeFigures> {
        auto figures = compute(db.connection(), mode);
        if (!figures) return figures;
        auto failed = failed_swap_fees_sol_counted_in(db, mode);
        if (!failed) return failed.take_error();
        figures->failed_swap_fees_sol = *failed;
        return figures;
    };
    try {
        SQLite::Database& connection = db.connection();
        // One read transaction over the statements (unless the caller is
        // inside one already): the sums, the best and worst trade and the fee
        // log come from the same view of the file, whatever closes meanwhile.
        if (::sqlite3_get_autocommit(connection.getHandle()) == 0) return read();
        SQLite::Transaction snapshot(connection, SQLite::TransactionBehavior::DEFERRED);
        auto figures = read();
        snapshot.commit();
        return figures;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
