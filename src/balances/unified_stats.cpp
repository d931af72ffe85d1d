/*
 * Turns one read of the store and one balance snapshot into the statistics record.
 * calculate_unified_stats awaits the store's figures, then the snapshot, then takes the time and
 * passes them to assemble_unified_stats, which awaits nothing itself. There the sums over the
 * strategies come first, because the averages, the realised total and the curve's carried P&L are
 * built from them. keep_real_starting_balance_at_start stands apart from this path and runs its
 * job on the write worker.
 */
#include "balances/unified_stats.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "balances/stats_figures.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/precise_decimal.hpp"
#include "core/wall_clock.hpp"
#include "database/starting_balance.hpp"
#include "database/trade_settlement.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_state.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::unified_stats"};

// Also used when the stored text is no finite number, even in real mode, where a missing value
// gives 0 instead.
constexpr double kDefaultInitialBalance = 10.0;

// The statistics' whole read of the store, on the read worker in one go.
struct ReadUnifiedStatsFigures {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "ReadUnifiedStatsFigures";
    using Answer = database::UnifiedStatsFigures;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::noted(database::read_unified_stats_figures(c.db));
    }
};

double initial_balance(const database::UnifiedStatsFigures& figures) {
    // The lambda is called at once so that each of its early returns still passes the final log
    // line below.
    const double balance = [&] {
        if (!figures.config) {
            core::console("📊 [PORTFOLIO-DEBUG] Error getting trading config: {}", figures.config.error());
            return kDefaultInitialBalance;
        }
        // `config` has two layers: the outer one holds a failed read, handled above, and the inner
        // one is empty when there is no config.
        if (!*figures.config) {
            core::console("📊 [PORTFOLIO-DEBUG] No trading config found");
            return kDefaultInitialBalance;
        }
        const std::string& mode = (*figures.config)->trading_mode;
        const std::string& key = figures.initial_balance_key;
        core::console("📊 [PORTFOLIO-DEBUG] Trading mode: {}, config_key: {}", mode, key);
        const double missing = model::names_mode(mode, model::TradeMode::real) ? 0.0 : kDefaultInitialBalance;
        // `initial_balance_text` has three layers: an empty outer optional is answered here
        // without a log line, then comes a failed read, then a key with no stored value. Only the
        // last of these turns to the books.
        if (!figures.initial_balance_text) return missing;
        const auto& stored = *figures.initial_balance_text;
        if (!stored) {
            core::console("📊 [PORTFOLIO-DEBUG] Error reading config: {}", stored.error());
            return missing;
        }
        if (!*stored) {
            core::console("📊 [PORTFOLIO-DEBUG] Config key '{}' NOT FOUND in database", key);
            // The real wallet's history before its starting balance was kept:
            // the books tell what it held before its first real trade.
            if (const auto& books = figures.starting_balance_from_books) {
                core::console("📊 [PORTFOLIO-DEBUG] Starting balance from the books: {}", core::format_float(*books));
                return *books;
            }
            return missing;
        }
        // An infinite or NaN balance would make every point of the curve
        // meaningless, so only a finite number counts as one.
        const auto parsed = core::parse_f64(**stored);
        // A stored "12.5" gives 12.5, while "abc" gives 10. The log line below prints the value
        // used, so after a failed parse it shows the 10 as well.
        const double value = parsed && std::isfinite(*parsed) ? *parsed : kDefaultInitialBalance;
        core::console("📊 [PORTFOLIO-DEBUG] Config value: '{}', parsed: {}", **stored, core::format_float(value));
        return value;
    }();
    core::console("📊 [PORTFOLIO-DEBUG] Final initial_balance_sol: {}", core::format_float(balance));
    return balance;
}

// `gross_loss` is a positive amount. Profit 6 and loss 2 give 3, 6 and 0 give infinity, 0 and 0
// give 0; testing the loss first keeps the division away from zero.
double profit_factor(double gross_profit, double gross_loss) {
    if (gross_loss > 0.0) return gross_profit / gross_loss;
    return gross_profit > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
}

double mean(double sum, std::int64_t count) { return count > 0 ? sum / static_cast<double>(count) : 0.0; }

// The net P&L of the closed trades the curve does not list (those older than
// its most recent ones): the closed trades' whole net less the listed ones'.
// Summed only when some are left out, so a curve of every trade adds no
// rounding of its own.
double older_closed_pnl(const database::UnifiedStatsFigures& figures, double closed_pnl, const model::UnifiedStats& s) {
    // The cast makes both sides signed, as `closed_trades` is a signed count. `s` must already
    // hold the summed counts when this is called.
    if (s.closed_trades <= static_cast<std::int64_t>(figures.recent_closed.size())) return 0.0;
    core::PreciseDecimal listed;
    for (const auto& t : figures.recent_closed) listed = listed.add(database::money_decimal(t.pnl));
    // With 2,500 closed trades netting 30 SOL and the 2,000 listed ones netting 25, the curve's
    // first step carries 5. The sum stays decimal until this conversion, so adding many small
    // amounts does not pile up binary rounding.
    return database::money_decimal(closed_pnl).subtract(listed).to_f64();
}

// Goes to the write worker because it may store a figure, unlike the statistics' own read.
struct KeepRealStartingBalance {
    static constexpr database_pool::Worker worker = database_pool::Worker::write;
    static constexpr std::string_view name = "KeepRealStartingBalance";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database::keep_real_starting_balance(c.db, database::StartingBalanceMoment::at_start);
    }
};

}  // namespace

// `pool` is borrowed and must outlive the task. A failure ends in the warning, so it does not
// reach the caller, and the bool in a successful answer is not looked at.
core::Task<void> keep_real_starting_balance_at_start(database_pool::DatabasePool& pool) {
    auto keeping = pool.request(KeepRealStartingBalance{});
    const core::Result<bool> kept = co_await std::move(keeping);
    if (!kept) LOG.warn("⚠️ [PORTFOLIO] The real wallet's starting balance was not kept: {}", kept.error());
}

model::UnifiedStats assemble_unified_stats(const database::UnifiedStatsFigures& figures,
                                           const std::optional<model::RealtimeBalanceSnapshot>& snapshot,
                                           std::int64_t calculated_at) {
    model::UnifiedStats s;
    double closed_pnl = 0.0, partial_realized = 0.0, gross_profit = 0.0, gross_loss = 0.0, duration = 0.0;
    std::int64_t dated = 0;
    for (const auto& f : figures.strategies) {
        s.total_trades += f.total;
        s.open_trades += f.open;
        s.partial_trades += f.partial;
        s.closed_trades += f.closed;
        s.wins += f.wins;
        s.losses += f.losses;
        closed_pnl += f.closed_pnl;
        partial_realized += f.partial_realized_pnl;
        // A first value from the store, which stands only when there is no snapshot to replace it
        // below.
        s.total_unrealized_pnl += f.open_pnl;
        s.total_volume_sol += f.volume_sol;
        s.total_fees_sol += f.closed_fees_sol;
        gross_profit += f.gross_profit;
        gross_loss += f.gross_loss;
        duration += f.duration_minutes;
        // Divides the summed minutes later in place of `closed_trades`, so the average covers just
        // the trades counted as dated.
        dated += f.dated_closed;
    }
    // A swap that failed on chain cost its fee and belongs to no trade: the
    // figures count it all the same, as the balance does.
    const double failed_swap_fees = std::isfinite(figures.failed_swap_fees_sol) ? figures.failed_swap_fees_sol : 0.0;
    // Added before the snapshot is looked at, so the fee total includes these fees in both cases.
    s.total_fees_sol += failed_swap_fees;
    if (snapshot) {
        // The balance's own figures, so that the page's statistics and its
        // balance are one picture.
        s.total_realized_pnl = snapshot->realized_pnl_sol;
        s.total_unrealized_pnl = snapshot->unrealized_pnl_sol;
        // Taken over as it stands, not added up again from the two parts above.
        s.total_pnl = snapshot->total_pnl_sol;
        s.current_balance_sol = snapshot->total_sol;
    } else {
        // Closed P&L 5, partial 1 and failed fees 0.01 give 5.99. The fees are subtracted here
        // because no trade's P&L contains them.
        s.total_realized_pnl = closed_pnl + partial_realized - failed_swap_fees;
        s.total_pnl = s.total_realized_pnl + s.total_unrealized_pnl;
    }
    s.initial_balance_sol = initial_balance(figures);
    // A volume of 200 SOL with 4 open trades gives 0.2 + 0.002 = 0.202 SOL.
    s.estimated_fees_sol = s.total_volume_sol * ESTIMATED_FEE_RATE_OF_VOLUME +
                           static_cast<double>(s.open_trades) * ESTIMATED_FEE_PER_OPEN_TRADE_SOL;
    // Trades that closed at exactly 0 count in the divisor but not as wins: 3 wins, 1 loss and 1
    // at zero give 60, not 75.
    s.win_rate = mean(static_cast<double>(s.wins), s.closed_trades) * 100.0;
    s.profit_factor = profit_factor(gross_profit, gross_loss);
    s.max_drawdown = calculate_max_drawdown(figures.recent_closed);
    s.average_trade_duration_minutes = mean(duration, dated);
    s.average_win_amount = mean(gross_profit, s.wins);
    // The sign is turned so that the average reads as a loss: 4 SOL over 2 losses gives -2.
    s.average_loss_amount = s.losses > 0 ? -gross_loss / static_cast<double>(s.losses) : 0.0;
    s.strategy_performance = strategy_performance(figures.strategies);
    // Needs the initial balance and the closed count set above: the first is the curve's start,
    // the second decides whether older trades have P&L to carry.
    s.portfolio_evolution =
        portfolio_evolution(figures.recent_closed, s.initial_balance_sol, older_closed_pnl(figures, closed_pnl, s),
                            figures.untraded_fees);
    auto extremes = best_and_worst(figures.recent_closed);
    s.best_trade = std::move(extremes.best);
    s.worst_trade = std::move(extremes.worst);
    s.calculated_at = calculated_at;
    s.trades_included = s.total_trades;
    return s;
}

// `pool` must not be null; the analytics emitter and the command both check it first. Parameters
// are taken by value so that they last across the suspensions.
core::Task<core::Result<model::UnifiedStats>> calculate_unified_stats(
    std::shared_ptr<database_pool::DatabasePool> pool, UnifiedStatsSources sources) {
    auto reading = pool->request(ReadUnifiedStatsFigures{});
    auto figures = co_await std::move(reading);
    // Returns before the manager is asked, so a failed read costs no balance work.
    if (!figures) co_return figures.take_error();
    auto snapshot_task = snapshot_if_running(sources.manager);
    const std::optional<model::RealtimeBalanceSnapshot> snapshot = co_await std::move(snapshot_task);
    // Taken after both waits, so `calculated_at` marks the assembly and not the start of the
    // request.
    const std::int64_t now = sources.now_millis ? sources.now_millis() : core::now_millis();
    co_return assemble_unified_stats(*figures, snapshot, now);
}

}  // namespace vexarin::balances
