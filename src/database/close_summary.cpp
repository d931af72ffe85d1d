/*
 * Turns the figures of one closed trade into indented lines of text and returns them as a single
 * string. The sign of the net P&L alone picks the wording, while the percentage beside it is
 * printed as the caller gave it. The fee line appears only for fees above zero, and the duration
 * comes from the two millisecond timestamps.
 */
#include "database/close_summary.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/number_text.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kMillisPerMinute = 60'000;

// "+" before a non-negative figure; a negative one carries its own sign.
std::string signed_fixed(double value, int decimals) {
    const std::string text = core::format_fixed(value, decimals);
    // signbit also catches -0.0, which a test against zero would send on to get a plus; NaN gets
    // no plus either.
    if (std::isnan(value) || std::signbit(value)) return text;
    return "+" + text;
}

}  // namespace

std::string close_summary_text(const CloseSummary& s) {
    std::string out;
    if (s.net_pnl_sol > 0.0) {
        out += fmt::format("   Result: PROFIT ({} SOL, {}%)\n", signed_fixed(s.net_pnl_sol, 9),
                           signed_fixed(s.change_pct, 2));
        out += fmt::format("   Win! Strategy: {}\n", s.category);
    } else if (s.net_pnl_sol < 0.0) {
        out += fmt::format("   Result: LOSS ({} SOL, {}%)\n", core::format_fixed(s.net_pnl_sol, 9),
                           core::format_fixed(s.change_pct, 2));
        out += fmt::format("   Loss. Strategy: {}\n", s.category);
    } else {
        out += "   Result: BREAKEVEN (0.000000000 SOL, 0.00%)\n";
        out += fmt::format("   Even. Strategy: {}\n", s.category);
    }

    if (s.total_fees_sol > 0.0) {
        // A trade without a usable gross amount shows no share rather than
        // an infinite one.
        const bool usable_gross = std::isfinite(s.gross_amount_sol) && s.gross_amount_sol != 0.0;
        // Fees of 0.002 on a gross of 0.1 give 2.00.
        const double share = usable_gross ? s.total_fees_sol / s.gross_amount_sol * 100.0 : 0.0;
        out += fmt::format("   Fees paid: {} SOL ({}% of gross)\n", core::format_fixed(s.total_fees_sol, 6),
                           core::format_fixed(share, 2));
    }

    // A stored opening time far outside any real date must not overflow.
    const std::int64_t elapsed = core::checked_sub(s.closed_at, s.opened_at).value_or(0);
    // Whole minutes only: 119,999 ms gives 1. The hours are derived from this rounded figure, so
    // 90 minutes show as 1.5.
    const std::int64_t minutes = elapsed / kMillisPerMinute;
    out += fmt::format("   Trade Duration: {} minutes ({} hours)\n", minutes,
                       core::format_fixed(static_cast<double>(minutes) / 60.0, 1));
    out += fmt::format("   Opened: {}\n", core::format_timestamp(s.opened_at));
    out += fmt::format("   Closed: {}\n", core::format_timestamp(s.closed_at));

    // The rule character takes several bytes in UTF-8, so it is appended as a string; a fill with
    // a single char could not hold it.
    for (int i = 0; i < 40; ++i) out += "─";
    out += '\n';
    return out;
}

}  // namespace vexarin::database
