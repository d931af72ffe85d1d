#include "database/pnl_summary.hpp"

#include "core/json.hpp"
#include "database/database.hpp"

namespace vexarin::database {
namespace {

constexpr const char* kPnlSums =
    "SELECT"
    " COALESCE(SUM(CASE WHEN status = 'closed' THEN COALESCE(net_pnl, realized_pnl, 0) ELSE 0 END), 0)"
    " AS closed_trades_pnl,"
    " COALESCE(SUM(CASE WHEN status = 'partial' THEN COALESCE(net_pnl, realized_pnl, 0) ELSE 0 END), 0)"
    " AS partial_trades_realized_pnl,"
    " COALESCE(SUM(CASE WHEN status IN ('open', 'partial') THEN pnl END), 0) AS total_unrealized_pnl"
    " FROM trades";

// A float as it is, an integer as a float (SQLite sums whole values to
// integers), anything else 0.
double number_of(const core::Json& row, const char* column) {
    const auto it = row.find(column);
    if (it == row.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

}  // namespace

core::Result<PnlSummary> pnl_summary(Database& db) {
    auto rows = db.execute_custom_query(kPnlSums);
    if (!rows) return rows.take_error();
    PnlSummary summary;
    if (rows->empty()) return summary;
    const core::Json& row = rows->front();
    summary.closed_pnl = number_of(row, "closed_trades_pnl");
    summary.partial_realized_pnl = number_of(row, "partial_trades_realized_pnl");
    summary.unrealized_pnl = number_of(row, "total_unrealized_pnl");
    return summary;
}

}  // namespace vexarin::database
