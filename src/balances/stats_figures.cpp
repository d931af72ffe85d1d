/*
 * Turns closed trades already read from the store into summaries, a maximum drawdown, best and
 * worst trades, a portfolio curve and per-strategy figures, keeping no state between calls. The
 * drawdown and the curve are running sums, so both first sort pointers to the caller's trades by
 * date and id. The curve also spreads the fees no trade books over its steps, with curve_time
 * giving the scale on which steps and fees are compared.
 */
#include "balances/stats_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/number_text.hpp"

namespace vexarin::balances {
namespace {

constexpr std::int64_t kMillisecondDates = 1'000'000'000'000;
constexpr std::size_t kDrawdownBaseTrades = 10;
constexpr double kMinuteMillis = 60'000.0;

// The trades in the order `key` gives, then by id byte for byte; stable.
template <typename Key>
std::vector<const database::RecentClosedTrade*> ordered(const std::vector<database::RecentClosedTrade>& trades,
                                                        Key key) {
    // The pointers save copying the trades but dangle once the caller's vector is destroyed or
    // reallocates. The id settles equal keys, so the running sums do not hang on the input order.
    std::vector<const database::RecentClosedTrade*> order;
    order.reserve(trades.size());
    for (const auto& t : trades) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        const std::int64_t ka = key(*a);
        const std::int64_t kb = key(*b);
        if (ka != kb) return ka < kb;
        return a->id < b->id;
    });
    return order;
}

double ratio_or_zero(double part, double whole) { return whole > 0.0 ? part / whole : 0.0; }

using Order = std::vector<const database::RecentClosedTrade*>;

// The untraded fees in SOL by the position in `order` whose step takes them
// (portfolio_evolution's rule); `order` is ascending by curve time.
std::vector<double> fee_steps(const Order& order, const std::vector<database::UntradedFeeEntry>& fees) {
    // The result runs parallel to order: sol[i] belongs to order[i]. Fees are summed as integer
    // lamports and turned into SOL at the end, so many small fees gather no rounding error.
    std::vector<double> sol(order.size(), 0.0);
    if (order.empty() || fees.empty()) return sol;
    std::vector<std::int64_t> lamports(order.size(), 0);
    std::unordered_map<std::string_view, std::size_t> step_of_trade;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Undated trades stay out: their curve time of 0 sorts them early and would pull a fee
        // paid for them back to that step. The keys are views into the trades' own ids, and
        // emplace keeps the first position of a repeated id.
        if (order[i]->close_date) step_of_trade.emplace(order[i]->id, i);
    }
    for (const auto& fee : fees) {
        const std::int64_t booked = curve_time(fee.booked_at);
        // The binary search needs order ascending by curve time. With closes at curve times 10, 20
        // and 30, a fee booked at 25 lands on index 2, or on index 1 if paid for the trade closed
        // at 20; one booked at 40 is held to index 2.
        const auto first_after = std::lower_bound(order.begin(), order.end(), booked, [](const auto* t, std::int64_t at) {
            return curve_time(t->close_date) < at;
        });
        std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(first_after - order.begin()), order.size() - 1);
        if (const auto paid_for = step_of_trade.find(fee.trade_id); paid_for != step_of_trade.end()) {
            step = std::min(step, paid_for->second);
        }
        std::int64_t& sum = lamports[step];
        // The builtin stores the wrapped sum even when it reports overflow, so the sum is then
        // overwritten with the limit on the side the fee was pushing towards.
        if (__builtin_add_overflow(sum, fee.lamports, &sum)) {
            sum = fee.lamports < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        }
    }
    for (std::size_t i = 0; i < order.size(); ++i) sol[i] = static_cast<double>(lamports[i]) / 1e9;
    return sol;
}

}  // namespace

model::TradeSummary trade_to_summary(const database::RecentClosedTrade& trade) {
    model::TradeSummary s;
    s.id = trade.id;
    s.symbol = trade.symbol;
    s.pnl = trade.pnl;
    s.pnl_percent = trade.amount_sol > 0.0 ? trade.pnl / trade.amount_sol * 100.0 : 0.0;
    if (trade.close_date) {
        const auto elapsed = core::checked_sub(*trade.close_date, trade.open_date);
        s.duration_minutes = elapsed ? static_cast<double>(*elapsed) / kMinuteMillis : 0.0;
    }
    s.strategy = trade.strategy.value_or("default");
    s.open_date = trade.open_date;
    s.close_date = trade.close_date;
    return s;
}

double calculate_max_drawdown(const std::vector<database::RecentClosedTrade>& trades) {
    if (trades.empty()) return 0.0;
    const auto order = ordered(trades, [](const database::RecentClosedTrade& t) { return t.close_date.value_or(0); });
    double base = 0.0;
    for (std::size_t i = 0; i < std::min(order.size(), kDrawdownBaseTrades); ++i) base += order[i]->amount_sol;
    if (!(base > 0.0)) base = order.front()->amount_sol * 10.0;

    double running = 0.0;
    double peak = base;
    double deepest = 0.0;
    // With two trades of 1 SOL and P&L of +1 then -1.5, base is 2, the value rises to 3 and drops
    // to 1.5, so the deepest fall is 1.5 / 3, returned as 50.
    for (const auto* t : order) {
        running += t->pnl;
        const double value = base + running;
        peak = std::max(value, peak);
        if (peak > 0.0) deepest = std::max(deepest, (peak - value) / peak);
    }
    return deepest * 100.0;
}

BestAndWorst best_and_worst(const std::vector<database::RecentClosedTrade>& trades) {
    if (trades.empty()) return {};
    std::size_t best = 0;
    std::size_t worst = 0;
    for (std::size_t i = 1; i < trades.size(); ++i) {
        // The two tests treat ties differently: P&L of 5, 5, -1, -1 gives index 1 as best and
        // index 2 as worst. A single trade is both.
        if (!(trades[i].pnl < trades[best].pnl)) best = i;
        if (trades[i].pnl < trades[worst].pnl) worst = i;
    }
    return {trade_to_summary(trades[best]), trade_to_summary(trades[worst])};
}

std::int64_t curve_time(const std::optional<std::int64_t>& close_date) {
    if (!close_date) return 0;
    if (*close_date >= kMillisecondDates) return *close_date;
    std::int64_t millis = 0;
    // Only a far negative date can overflow, since positive values below the threshold stay under
    // 10^15 when scaled; it is returned unscaled.
    if (__builtin_mul_overflow(*close_date, std::int64_t{1000}, &millis)) return *close_date;
    return millis;
}

std::vector<model::PortfolioPoint> portfolio_evolution(const std::vector<database::RecentClosedTrade>& trades,
                                                       double initial_balance_sol, double older_closed_pnl,
                                                       const std::vector<database::UntradedFeeEntry>& untraded_fees) {
    std::vector<model::PortfolioPoint> curve;
    if (trades.empty()) return curve;
    const auto order = ordered(trades, [](const database::RecentClosedTrade& t) { return curve_time(t.close_date); });
    const std::vector<double> fees = fee_steps(order, untraded_fees);
    curve.reserve(order.size() + 1);

    model::PortfolioPoint start;
    start.timestamp = order.front()->open_date;
    start.portfolio_value = initial_balance_sol;
    start.trade_id = "initial";
    curve.push_back(std::move(start));

    double cumulative = std::isfinite(older_closed_pnl) ? older_closed_pnl : 0.0;
    std::int64_t position = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto* t = order[i];
        ++position;
        // Added before the undated skip so that such a trade's P&L, and any fee on its step, still
        // reach the later points. With an initial balance of 10 and 1 carried in, a first trade of
        // +0.5 with 0.1 of fees gives a cumulative 1.4 and a value of 11.4.
        cumulative += t->pnl - fees[i];
        if (!t->close_date) continue;
        model::PortfolioPoint p;
        p.timestamp = curve_time(t->close_date);
        p.cumulative_pnl = cumulative;
        p.portfolio_value = initial_balance_sol + cumulative;
        p.trade_count = position;
        p.trade_id = t->id;
        p.mint_address = t->mint;
        // Closed trades carry their own token details.
        p.token_symbol = t->symbol;
        p.token_name = t->name;
        p.token_image = t->token_image_url;
        p.trade_pnl = t->pnl;
        curve.push_back(std::move(p));
    }
    return curve;
}

std::map<std::string, model::StrategyStats> strategy_performance(
    const std::vector<database::StrategyFigures>& strategies) {
    std::map<std::string, model::StrategyStats> lines;
    for (const auto& f : strategies) {
        if (!f.strategy) continue;
        model::StrategyStats s;
        s.strategy_name = *f.strategy;
        s.total_trades = f.total;
        s.closed_trades = f.closed;
        s.wins = f.wins;
        s.losses = f.losses;
        s.win_rate = ratio_or_zero(static_cast<double>(f.wins), static_cast<double>(f.closed)) * 100.0;
        s.total_pnl = f.closed_pnl;
        s.average_pnl = ratio_or_zero(f.closed_pnl, static_cast<double>(f.closed));
        s.best_trade_pnl = f.best_pnl.value_or(0.0);
        s.worst_trade_pnl = f.worst_pnl.value_or(0.0);
        s.total_volume_sol = f.volume_sol;
        // Divides by dated_closed, not closed: 120 minutes with 2 dated of 3 closed gives 60, not
        // 40.
        s.average_duration_minutes = ratio_or_zero(f.duration_minutes, static_cast<double>(f.dated_closed));
        // std::move is only a cast here, so operator[] still reads the name before the assignment
        // empties s. A repeated name replaces the earlier line.
        lines[s.strategy_name] = std::move(s);
    }
    return lines;
}

}  // namespace vexarin::balances
