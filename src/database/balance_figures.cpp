/*
 * Gathers the figures of a balance snapshot inside one read transaction. The trading mode is
 * settled first, since it selects which open and closed trades are read. A failed read of the
 * settings or of either trade group is recorded in the result and the rest goes on, whereas a
 * failed initial balance ends the whole read with an error.
 */
#include "database/balance_figures.hpp"
#include "database/ledger_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>
#include <string>

#include <fmt/format.h>

#include "database/closed_money_aggregate.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_row.hpp"
#include "database/trade_select.hpp"
#include "database/trade_stats.hpp"
#include "model/trade_state.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {
namespace {

constexpr std::string_view kSimulation = "simulation";

// Net of every fee (TRADE_NET_PNL_SQL), as the statistics count a closed
// trade. Answered from the covering index idx_trades_closed_stats, every sum
// in one aggregate step per closed trade (closed_money_aggregate.hpp): over
// 100,000 closed trades seven built-in aggregates cost three times as much.
// NULL over no closed trade.
const std::string& closed_totals() {
    // Formatted once, on the first call, and kept for the life of the process, so later calls
    // reuse the same text.
    static const std::string text = fmt::format(
        "SELECT closed_money({}, NULL, total_fees_sol, NULL)\n"
        "FROM trades WHERE status = 'closed' AND mode = ?1",
        TRADE_NET_PNL_SQL);
    return text;
}

}  // namespace

core::Result<ClosedTradeTotals> closed_trade_totals(Database& db, std::string_view mode) {
    try {
        auto lent_q = db.statement(closed_totals());
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mode));
        // An aggregate without GROUP BY yields one row even over no trades, so a missing row is
        // treated as an error and not as zero totals.
        if (!q.executeStep()) return sql::no_rows_error();
        ClosedTradeTotals t;
        const auto money = closed_money_of(q.getColumn(0));
        // NULL means no closed trade in this mode: the counts and sums stay 0, and best and worst
        // stay absent.
        if (!money) return t;
        t.closed = money->trades;
        t.wins = money->wins;
        t.losses = money->losses;
        t.realized_pnl_sol = money->pnl;
        // Without this test, best and worst could pass for a real result when no value stands
        // behind them.
        if (money->priced > 0) {
            t.best_pnl = money->best;
            t.worst_pnl = money->worst;
        }
        t.fees_sol = money->fees_sol;
        return t;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Partly sold trades count as open here, and the closed totals take only status 'closed', so no
// trade falls into both groups.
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
        // Two layers are unwrapped: a failed read falls back to simulation and keeps the error,
        // while a successful read that finds no settings falls back without one.
        if (!config) {
            figures.mode_error = config.error();
            figures.trading_mode = std::string(kSimulation);
        } else {
            figures.trading_mode = *config ? (*config)->trading_mode : std::string(kSimulation);
        }
        auto initial = db.get_initial_balance();
        // Leaving early destroys the uncommitted transaction, which rolls it back; as it has only
        // read, nothing is lost.
        if (!initial) return core::make_error("Failed to get initial balance: " + initial.error());
        figures.initial_balance = *initial;
        if (auto open = open_trades_of_mode(db, figures.trading_mode)) {
            figures.open_trades = std::move(*open);
        } else {
            // The list stays empty on failure, so the caller must check the error text to tell a
            // failed read from a mode without open trades.
            figures.open_trades_error = open.error();
        }
        if (auto closed = closed_trade_totals(db, figures.trading_mode)) {
            figures.closed = *closed;
        } else {
            figures.closed_error = closed.error();
        }
        if (model::names_mode(figures.trading_mode, model::TradeMode::real)) {
            auto untraded = untraded_fees_lamports(db);
            if (!untraded) return untraded.take_error();
            figures.untraded_fees_sol = static_cast<double>(*untraded) / 1e9;
        }
        // Ends the shared view of the file. If the commit throws, the figures are dropped and the
        // error is returned instead.
        reading.commit();
    } catch (const std::exception& e) {
        return sql::error_from(e, "Failed to get initial balance: ");
    }
    return figures;
}

}  // namespace vexarin::database
