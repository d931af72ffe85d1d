/*
 * Lists the values of a grid's ranges, indexes a history's prices for fast exit searches, and
 * computes the figures of one block of sets. compute_block works in three stages that feed each
 * other: entries per token and liquidity floor, then groups of those entries per set of floors,
 * then exits per take-profit and stop-loss pair, from which each group's figures are taken. One
 * StrategyConfig is filled in as the stages go, so a call made early sees the later settings not
 * yet chosen. Stages refer to each other by index, and the nested loops over the floors must keep
 * the same order in both places.
 */
#include "backtest/grid_blocks.hpp"

#include <cmath>
#include <optional>

#include "backtest/simulator.hpp"

namespace vexarin::backtest {
namespace {

// Ends only if the step carries the value past max without overflow or standing still, which is
// what check_grid tests for.
template <typename T>
std::vector<T> walked(T min, T max, T step) {
    std::vector<T> values;
    for (T v = min; v <= max; v += step) values.push_back(v);
    return values;
}

}  // namespace

bool GridValues::empty() const {
    return entry_score.empty() || bundle_threshold.empty() || bundle_timeframe_ms.empty() || take_profit.empty() ||
           stop_loss.empty() || min_liquidity.empty() || min_volume_24h.empty() || min_buy_sell_ratio.empty();
}

// For the quick grid this is 32 blocks × 10 pairs × 27 groups = 8,640. The first factor is widened
// so that the whole product is taken in 64 bits.
std::uint64_t GridValues::sets() const {
    return static_cast<std::uint64_t>(blocks()) * pairs() * groups();
}

GridValues grid_values(const OptimizationParams& g) {
    GridValues v;
    // The walk's first test of each range.
    if (!(g.entry_score_min <= g.entry_score_max) || g.bundle_threshold_min > g.bundle_threshold_max ||
        g.bundle_timeframe_ms_min > g.bundle_timeframe_ms_max || !(g.take_profit_min <= g.take_profit_max) ||
        !(g.stop_loss_min <= g.stop_loss_max) || !(g.min_liquidity_min <= g.min_liquidity_max) ||
        !(g.min_volume_24h_min <= g.min_volume_24h_max) || !(g.min_buy_sell_ratio_min <= g.min_buy_sell_ratio_max)) {
        // Leaving before any list is built matters for more than time: check_grid accepts a grid
        // with an empty range even when another range's step is too small to move its sum, and
        // walking that one would not end.
        return v;
    }
    v.entry_score = walked(g.entry_score_min, g.entry_score_max, g.entry_score_step);
    v.bundle_threshold = walked(g.bundle_threshold_min, g.bundle_threshold_max, g.bundle_threshold_step);
    v.bundle_timeframe_ms = walked(g.bundle_timeframe_ms_min, g.bundle_timeframe_ms_max, g.bundle_timeframe_ms_step);
    v.take_profit = walked(g.take_profit_min, g.take_profit_max, g.take_profit_step);
    v.stop_loss = walked(g.stop_loss_min, g.stop_loss_max, g.stop_loss_step);
    v.min_liquidity = walked(g.min_liquidity_min, g.min_liquidity_max, g.min_liquidity_step);
    v.min_volume_24h = walked(g.min_volume_24h_min, g.min_volume_24h_max, g.min_volume_24h_step);
    v.min_buy_sell_ratio = walked(g.min_buy_sell_ratio_min, g.min_buy_sell_ratio_max, g.min_buy_sell_ratio_step);
    return v;
}

// Builds two binary trees in flat arrays: node 1 is the root, node n has children 2n and 2n + 1,
// and trade i sits at leaves_ + i. Five trades give 8 leaves and arrays of 16, with trade 0 at
// index 8. An empty history keeps one NaN leaf, in which nothing is found.
ExitIndex::ExitIndex(const History& history) {
    const auto trades = history.trades();
    while (leaves_ < trades.size()) leaves_ *= 2;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Leaves beyond the last trade keep the NaN, so no search can end on one.
    high_.assign(2 * leaves_, nan);
    low_.assign(2 * leaves_, nan);
    for (std::size_t i = 0; i < trades.size(); ++i) high_[leaves_ + i] = low_[leaves_ + i] = trades[i].price;
    // fmax and fmin pass over a NaN: a node is NaN only when all under it are.
    for (std::size_t n = leaves_ - 1; n >= 1; --n) {
        // The nodes are filled from the highest number down, so both children are ready before
        // their parent.
        high_[n] = std::fmax(high_[2 * n], high_[2 * n + 1]);
        low_[n] = std::fmin(low_[2 * n], low_[2 * n + 1]);
    }
}

// Finds the lowest position in [from, to) whose price reaches the target; `node` covers positions
// [lo, hi).
std::size_t ExitIndex::find_high(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                                 double price) const {
    // Leaves out a branch that lies outside the range or whose highest price is too low. The
    // negated comparison also drops NaN nodes, which `high_[node] < price` would let through.
    if (hi <= from || to <= lo || !(high_[node] >= price)) return none;
    if (hi - lo == 1) return lo;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = find_high(2 * node, lo, mid, from, to, price);
    // The right half may still be needed after the left passed its own test, since the price that
    // passed may lie outside [from, to). Asking the left first is what makes the answer the
    // earliest trade.
    return left != none ? left : find_high(2 * node + 1, mid, hi, from, to, price);
}

// The mirror of find_high over the lowest prices, with the same order of halves and the same
// treatment of NaN.
std::size_t ExitIndex::find_low(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                                double price) const {
    if (hi <= from || to <= lo || !(low_[node] <= price)) return none;
    if (hi - lo == 1) return lo;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = find_low(2 * node, lo, mid, from, to, price);
    return left != none ? left : find_low(2 * node + 1, mid, hi, from, to, price);
}

std::size_t ExitIndex::first_at_least(std::size_t from, std::size_t to, double price) const {
    return from < to ? find_high(1, 0, leaves_, from, to, price) : none;
}

std::size_t ExitIndex::first_at_most(std::size_t from, std::size_t to, double price) const {
    return from < to ? find_low(1, 0, leaves_, from, to, price) : none;
}

namespace {

// One entry of the block: a token entered at a trade.
struct Entry {
    std::uint32_t token = 0;
    std::size_t at = 0;     // in History::trades()
    std::size_t from = 0;   // the first later trade (strictly later time)
    std::size_t to = 0;     // the token's end
    double price = 0.0;
    std::int64_t time = 0;
};

}  // namespace

// `b` is split like a number with mixed digits, the window changing fastest. In the quick grid,
// with 4 windows and 2 thresholds, block 13 takes entry score 13 / 8 = 1 (50), threshold (13 / 4)
// % 2 = 1 (10) and window 13 % 4 = 1 (1000 ms).
SetBlock compute_block(const History& history, const ExitIndex& exits, const GridValues& v, std::size_t b) {
    const std::size_t n_tf = v.bundle_timeframe_ms.size(), n_bt = v.bundle_threshold.size();
    StrategyConfig c;
    c.entry_score = v.entry_score[b / (n_bt * n_tf)];
    c.bundle_threshold = v.bundle_threshold[(b / n_tf) % n_bt];
    c.bundle_timeframe_ms = v.bundle_timeframe_ms[b % n_tf];
    const auto& tokens = history.tokens();
    // Each token's trades are a span into this one list, so a pointer difference from here turns a
    // token's own position into one the exit index understands.
    const HistoryTrade* base = history.trades().data();
    const std::size_t n_liq = v.min_liquidity.size();

    // Per liquidity floor and token: its entry, as simulate_trades finds it.
    std::vector<Entry> entries;
    // Row per liquidity floor, column per token; -1 means no entry. It holds indices, not
    // pointers, because `entries` may move as it grows.
    std::vector<std::int32_t> entry_of(n_liq * tokens.size(), -1);
    for (std::uint32_t t = 0; t < tokens.size(); ++t) {
        const TokenHistory& token = tokens[t];
        // Called once for all floors, so its result must not depend on c.min_liquidity_usd, which
        // here still holds the last floor of the token before.
        const auto wallets = detect_bundle_buys(token, c);
        const auto end = wallets.empty() ? std::nullopt : bundle_end(token, wallets);
        const std::size_t first_entry = entries.size();
        for (std::size_t l = 0; l < n_liq; ++l) {
            c.min_liquidity_usd = v.min_liquidity[l];
            std::optional<std::size_t> at;
            // The fallback serves tokens without bundle wallets. A token that has wallets but no
            // bundle end gets no entry at all.
            if (wallets.empty()) {
                at = find_fallback_entry(token, c);
            } else if (end) {
                at = entry_after(token, c, *end);
            }
            if (!at) continue;
            const HistoryTrade& e = token.trades[*at];
            // The entry price is later scaled into exit prices and divided by, so it has to be
            // finite and above zero.
            if (!std::isfinite(e.price) || e.price <= 0.0) continue;
            // The same trade under another floor is the same entry.
            std::int32_t id = -1;
            // The search starts at this token's first entry, since entries of other tokens lie at
            // other positions.
            for (std::size_t k = first_entry; k < entries.size(); ++k) {
                if (entries[k].at == static_cast<std::size_t>(token.trades.data() - base) + *at) id = static_cast<std::int32_t>(k);
            }
            if (id < 0) {
                Entry entry;
                entry.token = t;
                entry.at = static_cast<std::size_t>(token.trades.data() - base) + *at;
                entry.to = static_cast<std::size_t>(token.trades.data() - base) + token.trades.size();
                entry.price = e.price;
                entry.time = e.timestamp;
                // The exit scan skips every trade not strictly later (the trades are in time order).
                std::size_t from = entry.at + 1;
                while (from < entry.to && base[from].timestamp <= entry.time) ++from;
                // With times 100, 100, 101 and an entry at the first, this is the third trade.
                // When nothing is later it equals `to`, and both exit searches find nothing.
                entry.from = from;
                id = static_cast<std::int32_t>(entries.size());
                entries.push_back(entry);
            }
            entry_of[l * tokens.size() + t] = id;
        }
    }

    // Per liquidity, volume and ratio floor: the entries taken, in mint order.
    SetBlock block;
    // Indexed by group, in the loop order liquidity, volume, ratio; the figures below count groups
    // in that same order.
    std::vector<std::vector<std::uint32_t>> members;
    for (std::size_t l = 0; l < n_liq; ++l) {
        c.min_liquidity_usd = v.min_liquidity[l];
        for (const double volume : v.min_volume_24h) {
            c.min_volume_24h = volume;
            for (const double ratio : v.min_buy_sell_ratio) {
                c.min_buy_sell_ratio = ratio;
                auto& taken = members.emplace_back();
                auto& traded = block.groups.emplace_back();
                for (std::uint32_t t = 0; t < tokens.size(); ++t) {
                    const std::int32_t id = entry_of[l * tokens.size() + t];
                    // The take-profit and stop-loss settings are not chosen yet at this point, so
                    // eligibility must not depend on them.
                    if (id < 0 || !check_token_eligibility(tokens[t], c)) continue;
                    // The two lists run in step: `taken` holds entry indices for the figures
                    // below, `traded` the token indices handed out in the block.
                    taken.push_back(static_cast<std::uint32_t>(id));
                    traded.push_back(t);
                }
            }
        }
    }

    // Per take-profit and stop-loss pair: every entry's exit once, then each
    // group's figures over its entries.
    const std::size_t n_groups = members.size();
    block.figures.reserve(v.pairs() * n_groups);
    block.group_of.reserve(v.pairs() * n_groups);
    // Indexed like `entries` and overwritten for every pair, so its figures must be used before
    // the next pair begins.
    std::vector<TradeFigures> exit_of(entries.size());
    std::vector<TradeFigures> trades;
    for (const double take_profit : v.take_profit) {
        c.take_profit_pct = take_profit;
        for (const double stop_loss : v.stop_loss) {
            c.stop_loss_pct = stop_loss;
            for (std::size_t k = 0; k < entries.size(); ++k) {
                const Entry& e = entries[k];
                // An entry at 2.0 with a stop loss of 10 and a take profit of 20 leaves at about
                // 1.8 or below, or at about 2.4 or above. Rearranging these formulas could change
                // the last bits of the results.
                const double stop_price = (1.0 - c.stop_loss_pct / 100.0) * e.price;
                const double take_profit_price = (1.0 + c.take_profit_pct / 100.0) * e.price;
                const std::size_t up = exits.first_at_least(e.from, e.to, take_profit_price);
                const std::size_t down = exits.first_at_most(e.from, e.to, stop_price);
                // Take profit is tested first on the same trade.
                std::size_t exit = up <= down ? up : down;
                // `none` is the largest size_t, so a search that found something wins the
                // comparison above. If neither did, the token's last trade closes the position;
                // that can be the entry itself, for a gain of 0.
                if (exit == ExitIndex::none) exit = e.to - 1;
                TradeFigures& f = exit_of[k];
                f.entry_time = e.time;
                f.exit_time = base[exit].timestamp;
                const double exit_price = base[exit].price;
                // The exit takes the price of the trade found, not the target: a jump from 2.0 to
                // 2.5 gives 25 percent even when the target was 20.
                f.pnl_percent = (exit_price - e.price) / e.price * 100.0;
                f.pnl_sol = f.pnl_percent / 100.0 * SIMULATED_POSITION_SOL;
            }
            std::size_t g = 0;
            for (std::size_t l = 0; l < n_liq; ++l) {
                // The floors are set again so that the config stored with each result is complete;
                // the choice of tokens was already made in `members`.
                c.min_liquidity_usd = v.min_liquidity[l];
                for (const double volume : v.min_volume_24h) {
                    c.min_volume_24h = volume;
                    for (const double ratio : v.min_buy_sell_ratio) {
                        c.min_buy_sell_ratio = ratio;
                        trades.clear();
                        for (const auto id : members[g]) trades.push_back(exit_of[id]);
                        BacktestResult& r = block.figures.emplace_back();
                        r.config = c;
                        r.total_trades = trades.size();
                        calculate_figure_metrics(trades, r);
                        // Every pair goes through all groups in turn, so sets of different pairs
                        // share one token list instead of each carrying a copy.
                        block.group_of.push_back(static_cast<std::uint32_t>(g));
                        ++g;
                    }
                }
            }
        }
    }
    return block;
}

}  // namespace vexarin::backtest
