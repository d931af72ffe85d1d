// The figures of the closed trades of one mode, summed by SQLite rather than
// by reading every closed trade: counts, sums, and the best and the worst
// trade. A trade's P&L is its net P&L, after every fee booked (its net_pnl,
// else its realized_pnl, else 0), as the balance and the statistics count it.
//
// Closed means status "closed" or "stemps". The trades are taken in the
// closed-trades list's order, most recently closed first; of equal P&L the
// best is the one that comes last in that list, the worst the one that comes
// first.
#pragma once

#include <cstdint>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {

struct ClosedTradeFigures {
    std::int64_t total = 0;
    std::int64_t wins = 0;    // P&L above 0
    std::int64_t losses = 0;  // P&L below 0; exactly 0 is neither
    double total_pnl = 0.0;
    double total_fees_sol = 0.0;
    // 0 when there is no closed trade.
    double best_pnl = 0.0;
    double best_amount_sol = 0.0;
    double worst_pnl = 0.0;
    double worst_amount_sol = 0.0;
    // The failed swaps' fees the mode counts (ledger_store.hpp's
    // failed_swap_fees_sol_counted_in): no trade books them, the balance does.
    double failed_swap_fees_sol = 0.0;

    bool operator==(const ClosedTradeFigures&) const = default;
};

core::Result<ClosedTradeFigures> closed_trade_figures(Database& db, model::TradeMode mode);

}  // namespace vexarin::database
