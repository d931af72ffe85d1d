// The in-memory figures of the unified statistics, over what the store read
// (database/unified_stats_reads.hpp): the strategy lines, the most recent
// closed trades' drawdown, best and worst trade and portfolio curve. Pure
// functions; none fails.
//
//   auto curve = balances::portfolio_evolution(figures.recent_closed, initial_balance);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/unified_stats_reads.hpp"
#include "model/unified_stats.hpp"

namespace vexarin::balances {

// pnl_percent is of amount_sol (0 when that is not above 0); the duration is
// 0 without a close date; a trade without a strategy is "default".
model::TradeSummary trade_to_summary(const database::RecentClosedTrade& trade);

// The largest fall from a peak, in percent, of base + the running P&L, the
// trades taken by close date (none as 0), then id; base = the amounts of the
// first ten trades of that order, or when that is not above 0 the first
// trade's amount × 10; no fall counts while the peak is not above 0. 0 for
// no trades.
double calculate_max_drawdown(const std::vector<database::RecentClosedTrade>& trades);

struct BestAndWorst {
    std::optional<model::TradeSummary> best;
    std::optional<model::TradeSummary> worst;
};

// Over trades listed newest first: the highest P&L (the oldest of equals)
// and the lowest (the newest of equals).
BestAndWorst best_and_worst(const std::vector<database::RecentClosedTrade>& trades);

// A close date held in seconds (below 10^12) as milliseconds; 0 for none.
std::int64_t curve_time(const std::optional<std::int64_t>& close_date);

// The portfolio curve over closed trades in the order of their curve time,
// then id: a start point at the first trade's open date worth the initial
// balance, then one point per trade that has a close date. A trade without
// one adds its P&L to the running sum and takes its place in the count, but
// no point. No trades: no curve, no start point. A point's mint is its
// trade's own. `older_closed_pnl` is the net P&L of the closed trades older
// than those listed: the first step carries it, so that every point is worth
// the initial balance plus the P&L of every trade closed up to it.
//
// `untraded_fees` are the network fees the wallet paid that no trade books
// (the real mode's failed swaps and token account closes): each comes off the
// first step at or after the time it was booked, at the latest off the step
// of the trade it was paid for (a sale's account close follows its close by a
// minute or so), and one booked after the last close off the last step. So the
// last point is the initial balance plus every closed trade's net P&L less
// every such fee, the balance's own figure; a point's trade_pnl stays its
// trade's net P&L and its cumulative_pnl counts the fees.
std::vector<model::PortfolioPoint> portfolio_evolution(
    const std::vector<database::RecentClosedTrade>& trades, double initial_balance_sol, double older_closed_pnl = 0.0,
    const std::vector<database::UntradedFeeEntry>& untraded_fees = {});

// One line per strategy that is a text; the trades without one count in no line.
std::map<std::string, model::StrategyStats> strategy_performance(
    const std::vector<database::StrategyFigures>& strategies);

}  // namespace vexarin::balances
