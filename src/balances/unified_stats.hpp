// The unified statistics of the current trading mode (model/unified_stats.hpp),
// computed afresh on every call from one read of the store, the realtime
// balance manager's snapshot and the mode's initial balance; nothing is kept
// and nothing is written.
//
//   auto stats = co_await balances::calculate_unified_stats(pool, sources);
//
// Only the trades of the stored trading mode count ("simulation" when none is
// stored), so every figure sits beside that mode's balances. A closed trade's
// P&L is its net P&L: above 0 a win, below 0 a loss, 0 neither, in the totals
// and in the strategy lines alike; that P&L is also what the best and worst
// trade, the drawdown and the curve show.
//
//   counts, sums, strategy lines  over every trade of the mode, summed by SQL
//   total_realized_pnl, total_unrealized_pnl, total_pnl
//                        the snapshot's (its realised, unrealised and total
//                        P&L); without a snapshot the store's sums: closed
//                        trades' P&L + partial trades' realized_pnl − the
//                        failed swaps' fees, and the pnl of the live trades
//                        beyond that
//   total_fees_sol       total_fees_sol of the closed trades + the failed
//                        swaps' fees (real mode only: the network fees of
//                        swaps that failed on chain, which no trade books)
//   estimated_fees_sol   volume × 0.001 + open trades × 0.0005
//   profit_factor        gross profit / gross loss; infinite (null in JSON)
//                        with profit and no loss; 0 with neither
//   drawdown, best and worst trade, portfolio curve
//                        over the mode's 2,000 most recently closed trades;
//                        the curve starts at the initial balance and each of
//                        its points is worth it plus the net P&L of every
//                        trade closed up to that point (the older trades'
//                        carried by its first step), so its last point is the
//                        initial balance plus every closed trade's net P&L
//   current_balance_sol  the snapshot's total_sol; 0 without a manager or
//                        when the snapshot fails
//   initial_balance_sol  where the mode's history starts (below): in
//                        simulation the stored initial balance; in real mode
//                        the wallet's SOL before its first real trade
//                        (database/starting_balance.hpp), never the chain
//                        balance re-read after every trade, which already
//                        holds the closed trades' P&L
//
// The initial balance prints how it was found to standard output, one line
// each: "📊 [PORTFOLIO-DEBUG] Error getting trading config: {e}" or "… No
// trading config found" (then 10), "… Trading mode: {mode}, config_key: {key}"
// (starting_balance_real in real mode, initial_balance_simulation in any
// other), "… Error reading config: {e}" or "… Config key '{key}' NOT FOUND in
// database" (then in real mode "… Starting balance from the books: {n}" and
// that figure, or 0 without a chain balance; else 10), "… Config value:
// '{text}', parsed: {n}" (a text that is not a finite number gives 10), and
// "… Final initial_balance_sol: {n}".
//
// Errors: the pool's ("Database pool disconnected", "Database operation
// cancelled") or the store's text, unchanged; no partial record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "balances/realtime_balance.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/unified_stats_reads.hpp"
#include "model/unified_stats.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::balances {

inline constexpr double ESTIMATED_FEE_RATE_OF_VOLUME = 0.001;
inline constexpr double ESTIMATED_FEE_PER_OPEN_TRADE_SOL = 0.0005;

struct UnifiedStatsSources {
    // The running realtime balance manager; null (or no function) when none runs.
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;
    std::function<std::int64_t()> now_millis;  // no function: the system clock
};

core::Task<core::Result<model::UnifiedStats>> calculate_unified_stats(
    std::shared_ptr<database_pool::DatabasePool> pool, UnifiedStatsSources sources);

// The record from figures already read, the balance snapshot (nothing when
// there is none) and a time; prints the initial balance's lines.
model::UnifiedStats assemble_unified_stats(const database::UnifiedStatsFigures& figures,
                                           const std::optional<model::RealtimeBalanceSnapshot>& snapshot,
                                           std::int64_t calculated_at);

// At start, before any trading: a history of real trades kept before the
// real wallet's starting balance was stored gets the books' figure
// (database::keep_real_starting_balance at start). A failure is logged.
core::Task<void> keep_real_starting_balance_at_start(database_pool::DatabasePool& pool);

}  // namespace vexarin::balances
