/*
 * Replays one parameter set over a stored trade history, with at most one simulated trade per
 * token. simulate_trades filters the tokens, looks for a bundle of early buys, picks an entry and
 * lets find_exit_point close the position; result_of then turns the trades into figures. The scans
 * depend on each token's trades being in time order. The scratch buffers are per thread, and the
 * history is only read.
 */
#include "backtest/simulator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexarin::backtest {
namespace {

constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// t + span, held at the largest time instead of overflowing.
std::int64_t window_end(std::int64_t t, std::int64_t span) {
    // The negative spans are turned away by detect_bundle_buys before this call, so an overflow
    // here can only be upward.
    std::int64_t end = 0;
    if (__builtin_add_overflow(t, span, &end)) return kMaxTime;
    return end;
}

// A score, where there is one, decides alone. Without it the market cap has to reach the liquidity
// floor converted to SOL: at 200 USD per SOL, 30,000 USD asks for 150 SOL.
bool passes_quality(const HistoryTrade& t, const StrategyConfig& config) {
    if (t.has_score) return t.score >= config.entry_score;
    return t.market_cap_sol >= config.min_liquidity_usd / ENTRY_USD_PER_SOL;
}

}  // namespace

bool check_token_eligibility(const TokenHistory& token, const StrategyConfig& config) {
    if (token.trades.empty()) return false;
    // Liquidity is judged by the curve at the token's first trade: at 150 USD per SOL, a minimum
    // of 3,000 USD needs 20 SOL there.
    if (config.min_liquidity_usd / ELIGIBILITY_USD_PER_SOL > token.trades.front().v_sol_in_bonding_curve) return false;
    if (config.min_volume_24h > token.volume) return false;
    // A token without sells has no ratio to test and passes, which also avoids dividing by zero.
    if (token.sell_volume > 0.0 && config.min_buy_sell_ratio > token.buy_volume / token.sell_volume) return false;
    return true;
}

// Returns the buyers in the earliest window that reaches the threshold, in time order; a wallet
// that bought twice is listed twice. An empty result means no bundle, and simulate_trades then
// takes the fallback entry.
std::vector<std::uint32_t> detect_bundle_buys(const TokenHistory& token, const StrategyConfig& config) {
    // A window that ends before it starts holds nothing: even a threshold of
    // 0 then finds an empty list, which is no bundle.
    if (config.bundle_timeframe_ms < 0) return {};
    // Positions of the buys; the windows slide over them with two ends that
    // only move forward (the trades are in time order).
    thread_local std::vector<std::size_t> buys;
    buys.clear();
    for (std::size_t i = 0; i < token.trades.size(); ++i) {
        if (token.trades[i].side == Side::buy) buys.push_back(i);
    }
    const auto& trades = token.trades;
    std::size_t lo = 0, hi = 0;
    for (std::size_t k = 0; k < buys.size(); ++k) {
        // Each buy opens a window that includes both its ends and any buys sharing its timestamp.
        // With a span of 5,000, a threshold of 3 and buys at 0, 6,000, 7,000 and 11,000, the
        // window at 0 holds one buy and the window at 6,000 holds three, so those three are
        // returned.
        const std::int64_t t = trades[buys[k]].timestamp;
        while (lo < buys.size() && trades[buys[lo]].timestamp < t) ++lo;
        const std::int64_t end = window_end(t, config.bundle_timeframe_ms);
        // Keeps the unsigned difference hi - lo from wrapping round.
        if (hi < lo) hi = lo;
        while (hi < buys.size() && trades[buys[hi]].timestamp <= end) ++hi;
        // The window holds at least the buy that opened it, so a threshold of 0 behaves like 1.
        if (hi - lo >= config.bundle_threshold) {
            std::vector<std::uint32_t> wallets;
            wallets.reserve(hi - lo);
            for (std::size_t j = lo; j < hi; ++j) wallets.push_back(trades[buys[j]].trader);
            return wallets;
        }
    }
    return {};
}

// Gives the time of the last trade by any listed wallet over the whole history, sells and later
// buys included, not just the end of the detected window.
std::optional<std::int64_t> bundle_end(const TokenHistory& token, std::span<const std::uint32_t> wallets) {
    if (token.trades.empty() || wallets.empty()) return std::nullopt;
    thread_local std::vector<char> listed;
    // One flag per trader number makes the test for each trade a single lookup, however many
    // wallets are listed.
    listed.assign(token.traders, 0);
    for (const auto w : wallets) {
        if (w < listed.size()) listed[w] = 1;
    }
    std::optional<std::int64_t> end;
    for (const auto& t : token.trades) {
        if (t.trader < listed.size() && listed[t.trader]) end = end ? std::max(*end, t.timestamp) : t.timestamp;
    }
    return end;
}

std::optional<std::size_t> entry_after(const TokenHistory& token, const StrategyConfig& config, std::int64_t end) {
    const auto& trades = token.trades;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const auto& t = trades[i];
        // The comparison is strict: a buy in the same millisecond as the bundle's last trade is
        // not an entry.
        if (t.timestamp > end && t.side == Side::buy && passes_quality(t, config)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_entry_point(const TokenHistory& token, const StrategyConfig& config,
                                            std::span<const std::uint32_t> wallets) {
    const auto end = bundle_end(token, wallets);
    if (!end) return std::nullopt;
    return entry_after(token, config, *end);
}

// Used when no bundle was found. Scores play no part: the first buy that is large enough, at a
// sufficient market cap, is taken.
std::optional<std::size_t> find_fallback_entry(const TokenHistory& token, const StrategyConfig& config) {
    const double floor = config.min_liquidity_usd / ENTRY_USD_PER_SOL;
    for (std::size_t i = 0; i < token.trades.size(); ++i) {
        const auto& t = token.trades[i];
        if (t.side == Side::buy && t.market_cap_sol >= floor && t.sol_amount >= FALLBACK_MIN_BUY_SOL) return i;
    }
    return std::nullopt;
}

std::optional<SimulatedTrade> find_exit_point(const TokenHistory& token, std::size_t entry,
                                              const StrategyConfig& config) {
    if (token.trades.empty() || entry >= token.trades.size()) return std::nullopt;
    const auto& trades = token.trades;
    SimulatedTrade trade;
    trade.mint = token.mint;
    trade.entry_time = trades[entry].timestamp;
    trade.entry_price = trades[entry].price;
    // An entry at 2.0 with a 10 percent stop and a 50 percent target exits at 1.8 or below, or at
    // 3.0 or above.
    const double stop_price = (1.0 - config.stop_loss_pct / 100.0) * trade.entry_price;
    const double take_profit_price = (1.0 + config.take_profit_pct / 100.0) * trade.entry_price;
    const bool take_profit = !config.ignore_take_profit;
    const bool stop_loss = !config.ignore_stop_loss;
    const HistoryTrade* exit = nullptr;
    if (take_profit || stop_loss) {
        // The trades are in time order: none before the entry can be later.
        for (std::size_t i = entry + 1; i < trades.size(); ++i) {
            const HistoryTrade& t = trades[i];
            // Trades with the entry's own timestamp are passed over, so an exit by price is
            // strictly later than the entry.
            if (t.timestamp <= trade.entry_time) continue;
            // Take profit is tested first and wins if a price meets both conditions.
            if (take_profit && t.price >= take_profit_price) {
                trade.exit_reason = "take_profit";
            } else if (stop_loss && t.price <= stop_price) {
                trade.exit_reason = "stop_loss";
            } else {
                continue;
            }
            exit = &t;
            break;
        }
    }
    // A position that met neither limit is closed at the token's last trade. If that is the entry
    // itself, profit and holding time are both 0.
    if (exit == nullptr) {
        exit = &trades.back();
        trade.exit_reason = "manual";
    }
    trade.exit_time = exit->timestamp;
    trade.exit_price = exit->price;
    // Divides by the entry price, which simulate_trades has checked to be finite and above zero.
    // From 2.0 to 3.0 is 50 percent, or half of SIMULATED_POSITION_SOL.
    trade.pnl_percent = (trade.exit_price - trade.entry_price) / trade.entry_price * 100.0;
    trade.pnl_sol = trade.pnl_percent / 100.0 * SIMULATED_POSITION_SOL;
    return trade;
}

namespace {

// One pass of sums and one of squared deviations, in trade order: the same
// operations in the same order for a simulated trade and for its figures, so
// both give the same figures to the last bit.
template <typename Trade>
void metrics_of(std::span<const Trade> trades, BacktestResult& r) {
    // Clears what is computed below, so a record can be reused; config, total_trades and
    // tokens_traded are the caller's to fill.
    r.winning_trades = r.losing_trades = 0;
    r.win_rate = r.total_pnl = r.average_pnl = r.max_drawdown = r.sharpe_ratio = r.profit_factor = 0.0;
    r.average_win = r.average_loss = r.largest_win = r.largest_loss = 0.0;
    r.average_hold_time_ms = 0;
    if (trades.empty()) return;
    const double n = static_cast<double>(trades.size());
    double wins = 0.0, losses = 0.0, cumulative = 0.0, peak = 0.0, percent_sum = 0.0;
    // A sum of 64-bit time differences can exceed 64 bits, hence the wider type.
    __int128 held = 0;
    for (const auto& t : trades) {
        if (t.pnl_sol > 0.0) {
            ++r.winning_trades;
            wins += t.pnl_sol;
            r.largest_win = std::max(r.largest_win, t.pnl_sol);
        } else {
            ++r.losing_trades;
            losses += std::fabs(t.pnl_sol);
            r.largest_loss = std::max(r.largest_loss, std::fabs(t.pnl_sol));
        }
        r.total_pnl += t.pnl_sol;
        cumulative += t.pnl_sol;
        // The peak starts at 0, so a loss on the very first trade already counts as drawdown.
        // Profits of 2, -3 and 1 run to 2, -1 and 0, with a peak of 2 and a drawdown of 3.
        peak = std::max(peak, cumulative);
        r.max_drawdown = std::max(r.max_drawdown, peak - cumulative);
        percent_sum += t.pnl_percent;
        held += static_cast<__int128>(t.exit_time) - static_cast<__int128>(t.entry_time);
    }
    r.win_rate = static_cast<double>(r.winning_trades) / n * 100.0;
    r.average_pnl = r.total_pnl / n;
    const double mean = percent_sum / n;
    double squares = 0.0;
    for (const auto& t : trades) squares += (t.pnl_percent - mean) * (t.pnl_percent - mean);
    // Divides by n, not n - 1. A single trade has variance 0, and its Sharpe ratio is then
    // reported as 0.
    const double variance = squares / n;
    r.sharpe_ratio = variance > 0.0 ? mean / std::sqrt(variance) : 0.0;
    // Without losses the factor is 0 instead of infinite, so 0 can also mean that every trade won.
    r.profit_factor = losses > 0.0 ? wins / losses : 0.0;
    if (r.winning_trades > 0) r.average_win = wins / static_cast<double>(r.winning_trades);
    if (r.losing_trades > 0) r.average_loss = losses / static_cast<double>(r.losing_trades);
    // Division truncates toward zero; a mean of differences of 64-bit times
    // fits 64 bits again (every difference here is 0 or more).
    const __int128 mean_held = held / static_cast<__int128>(trades.size());
    r.average_hold_time_ms = mean_held > kMaxTime ? kMaxTime : static_cast<std::int64_t>(mean_held);
}

}  // namespace

void calculate_metrics(std::span<const SimulatedTrade> trades, BacktestResult& r) { metrics_of(trades, r); }
void calculate_figure_metrics(std::span<const TradeFigures> trades, BacktestResult& r) { metrics_of(trades, r); }

std::vector<SimulatedTrade> simulate_trades(const StrategyConfig& config, const History& history) {
    std::vector<SimulatedTrade> trades;
    for (const auto& token : history.tokens()) {
        if (!check_token_eligibility(token, config)) continue;
        const auto wallets = detect_bundle_buys(token, config);
        // The fallback is only for tokens without a bundle. Where a bundle exists but no later buy
        // qualifies, the token is skipped.
        const auto entry = wallets.empty() ? find_fallback_entry(token, config)
                                           : find_entry_point(token, config, wallets);
        if (!entry) continue;
        const double price = token.trades[*entry].price;
        // A zero, negative or non-finite entry price would make the percentage meaningless and
        // spoil every sum it entered.
        if (!std::isfinite(price) || price <= 0.0) continue;
        if (auto trade = find_exit_point(token, *entry, config)) trades.push_back(std::move(*trade));
    }
    return trades;
}

// No line per set: a search walks thousands of them and closes with its own
// summary; the single simulation names its set itself.
BacktestResult simulate_strategy(const StrategyConfig& config, const History& history) {
    const auto trades = simulate_trades(config, history);
    return result_of(config, trades);
}

BacktestResult result_of(const StrategyConfig& config, std::span<const SimulatedTrade> trades) {
    BacktestResult result;
    result.config = config;
    result.total_trades = trades.size();
    calculate_metrics(trades, result);
    // Each token trades at most once, so its mint appears once.
    result.tokens_traded.reserve(trades.size());
    for (const auto& t : trades) result.tokens_traded.push_back(t.mint);
    return result;
}

}  // namespace vexarin::backtest
