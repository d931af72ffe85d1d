// The short result summary printed to standard output when a sold trade has
// been closed with its fees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexarin::database {

struct CloseSummary {
    double net_pnl_sol = 0.0;
    double change_pct = 0.0;
    std::string_view category;  // closure_category() of the close reason
    double total_fees_sol = 0.0;
    double gross_amount_sol = 0.0;  // the trade's amount_sol
    std::int64_t opened_at = 0;     // Unix ms
    std::int64_t closed_at = 0;     // Unix ms
};

// The summary lines, each indented by three spaces and ending in a newline:
//    Result: PROFIT (+0.012300000 SOL, +12.50%)     net P&L > 0 (LOSS < 0,
//    Win! Strategy: TAKE PROFIT                      BREAKEVEN otherwise)
//    Fees paid: 0.002000 SOL (2.00% of gross)        only when fees > 0
//    Trade Duration: 1 minutes (0.0 hours)
//    Opened: …
//    Closed: …
// and a rule of 40 "─".
std::string close_summary_text(const CloseSummary& summary);

}  // namespace vexarin::database
