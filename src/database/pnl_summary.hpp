// The live P&L sums over the trades of the stored trading mode ("simulation"
// when none is stored or it cannot be read), read in one read transaction (so
// a trade that closes meanwhile is counted once):
//
//   realised    closed and partial trades: net_pnl, else realized_pnl, else 0,
//               less the failed swaps' fees the mode counts
//               (ledger_store.hpp's failed_swap_fees_sol_counted_in)
//   unrealised  open and partial trades: their current pnl (NULL left out)
//
// A partial trade counts in both: what its sales realised and what it still
// holds. Any other status counts in neither.
#pragma once

#include "core/result.hpp"

namespace vexarin::database {

class Database;

struct PnlSummary {
    double closed_pnl = 0.0;
    double partial_realized_pnl = 0.0;
    double unrealized_pnl = 0.0;
    double failed_swap_fees_sol = 0.0;

    double realized_pnl() const { return closed_pnl + partial_realized_pnl - failed_swap_fees_sol; }
    bool operator==(const PnlSummary&) const = default;
};

core::Result<PnlSummary> pnl_summary(Database& db);

}  // namespace vexarin::database
