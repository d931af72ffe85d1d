/*
 * Adds up the trades of one mode in a single aggregate query and fetches the failed-swap fees for
 * that same mode, inside one read transaction. An error at either step is returned in place of a
 * partly filled summary.
 */
#include "database/pnl_summary.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>
#include <string>

#include "database/database.hpp"
#include "database/ledger_store.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {
namespace {

constexpr const char* kSimulation = "simulation";

// A CASE without a match gives NULL, which TOTAL skips, and TOTAL over no values is 0.0. A partial
// row with net_pnl NULL, realized_pnl 0.4 and pnl 0.1 adds 0.4 to the second sum and 0.1 to the
// third.
constexpr const char* kPnlSums =
    "SELECT"
    " TOTAL(CASE WHEN status = 'closed' THEN COALESCE(net_pnl, realized_pnl, 0) END),"
    " TOTAL(CASE WHEN status = 'partial' THEN COALESCE(net_pnl, realized_pnl, 0) END),"
    " TOTAL(CASE WHEN status IN ('open', 'partial') THEN pnl END)"
    " FROM trades WHERE mode = ?1";

}  // namespace

core::Result<PnlSummary> pnl_summary(Database& db) {
    PnlSummary summary;
    try {
        // Deferred: the read transaction begins with the first SELECT, and
        // the mode, the sums and the fee log all see that one state.
        SQLite::Transaction reading(db.connection());
        auto config = db.get_global_trading_config();
        // A failed read and an absent row both fall back here, so neither makes the call fail.
        const std::string mode = config && *config ? (*config)->trading_mode : std::string(kSimulation);
        auto lent = db.statement(kPnlSums);
        SQLite::Statement& q = *lent;
        q.bind(1, mode);
        if (!q.executeStep()) return sql::no_rows_error();
        const StatementCells row(q);
        summary.closed_pnl = real_cell_or(row, 0, 0.0);
        summary.partial_realized_pnl = real_cell_or(row, 1, 0.0);
        summary.unrealized_pnl = real_cell_or(row, 2, 0.0);
        // Returning early from here leaves the transaction uncommitted; its destructor rolls it
        // back, which loses nothing as only reads were made.
        auto failed = failed_swap_fees_sol_counted_in(db, mode);
        if (!failed) return failed.take_error();
        summary.failed_swap_fees_sol = *failed;
        reading.commit();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return summary;
}

}  // namespace vexarin::database
