#include "indicators/scam_detection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>

#include "core/dense_index.hpp"
#include "core/number_text.hpp"

namespace vexarin::indicators {
namespace {

// Wallets in reason texts: first four, "...", last four.
std::string short_wallet(std::string_view wallet) {
    if (wallet.size() <= 8) return std::string(wallet);
    return fmt::format("{}...{}", wallet.substr(0, 4), wallet.substr(wallet.size() - 4));
}

// Gap between two times, or nothing when it does not fit (then it is wider
// than any window).
std::optional<std::int64_t> gap(std::int64_t earlier, std::int64_t later) {
    return core::checked_sub(later, earlier);
}

// The two ways of reading the trades: borrowed records with their texts,
// and columns without any. Every test below reads the trades only through
// these, so both give the same figures.
struct ViewSource {
    static constexpr bool has_texts = true;
    std::span<const TradeView> trades;

    std::size_t size() const { return trades.size(); }
    std::int64_t timestamp(std::size_t i) const { return trades[i].timestamp; }
    double token_amount(std::size_t i) const { return trades[i].token_amount; }
    double sol_amount(std::size_t i) const { return trades[i].sol_amount; }
    bool is_buy(std::size_t i) const { return trades[i].tx_type == "buy"; }
    bool is_sell(std::size_t i) const { return trades[i].tx_type == "sell"; }
    std::string_view wallet(std::size_t i) const { return trades[i].wallet; }
    std::string_view tx_type(std::size_t i) const { return trades[i].tx_type; }
};

struct ColumnSource {
    static constexpr bool has_texts = false;
    const TradeColumns& trades;

    std::size_t size() const { return trades.size; }
    std::int64_t timestamp(std::size_t i) const { return trades.timestamp[i]; }
    double token_amount(std::size_t i) const { return trades.token_amount[i]; }
    double sol_amount(std::size_t i) const { return trades.sol_amount[i]; }
    bool is_buy(std::size_t i) const { return (trades.kind[i] & trades.buy_bits) != 0; }
    bool is_sell(std::size_t i) const { return (trades.kind[i] & trades.sell_bits) != 0; }
};

// Dense wallet numbers by trade (0 … count − 1).
struct WalletIds {
    std::span<const std::uint32_t> of_trade;
    std::uint32_t count = 0;
};

// Numbers the wallets by their text, for callers that did not: the wallets'
// ranks in text order. Each text is hashed once; only distinct texts are sorted.
WalletIds number_wallets(std::span<const TradeView> trades, std::vector<std::uint32_t>& storage) {
    thread_local core::DenseIndex<std::string_view, std::hash<std::string_view>> index;
    thread_local std::vector<std::string_view> distinct;
    thread_local std::vector<std::uint32_t> by_text;
    thread_local std::vector<std::uint32_t> rank;
    index.start_over();
    distinct.clear();
    storage.resize(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const std::uint32_t seen = index.index_of(trades[i].wallet);
        if (seen == distinct.size()) distinct.push_back(trades[i].wallet);
        storage[i] = seen;
    }
    const auto count = static_cast<std::uint32_t>(distinct.size());
    by_text.resize(count);
    std::iota(by_text.begin(), by_text.end(), std::uint32_t{0});
    std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
    rank.resize(count);
    for (std::uint32_t r = 0; r < count; ++r) rank[by_text[r]] = r;
    for (std::uint32_t& id : storage) id = rank[id];
    return {storage, count};
}

bool valid_ids(std::size_t trades, WalletIds ids) {
    if (ids.of_trade.size() != trades) return false;
    return std::all_of(ids.of_trade.begin(), ids.of_trade.end(), [&](std::uint32_t id) { return id < ids.count; });
}

// Trade indices from the earliest to the latest, equal times in list order.
// Lists mostly come newest first or oldest first: both take one walk.
// `order` is overwritten (its buffer reused).
template <typename Source>
void time_order(const Source& trades, std::vector<std::size_t>& order) {
    const std::size_t n = trades.size();
    order.clear();
    order.reserve(n);
    // A newest-first list from the back: runs of equal times taken back to
    // front, each run in list order, which is what a stable ascending sort
    // makes of it. The first rise met (walking forward) ends the walk.
    std::size_t end = n;
    while (end > 0) {
        std::size_t begin = end - 1;
        const std::int64_t time = trades.timestamp(begin);
        while (begin > 0 && trades.timestamp(begin - 1) == time) --begin;
        if (begin > 0 && trades.timestamp(begin - 1) < time) break;
        for (std::size_t i = begin; i < end; ++i) order.push_back(i);
        end = begin;
    }
    if (end == 0) return;

    order.resize(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto earlier = [&](std::size_t a, std::size_t b) { return trades.timestamp(a) < trades.timestamp(b); };
    if (std::is_sorted(order.begin(), order.end(), earlier)) return;
    std::stable_sort(order.begin(), order.end(), earlier);
}

// Trade indices grouped by wallet (wallet w holds order[start[w] .. start[w + 1])),
// each group in time order with equal times in list order.
struct WalletGroups {
    std::vector<std::size_t> order;
    std::vector<std::size_t> start;
    std::vector<std::size_t> next;  // scratch of the grouping
};

// `g` is overwritten (its buffers reused).
void group_by_wallet(std::span<const std::size_t> by_time, WalletIds ids, WalletGroups& g) {
    g.start.assign(std::size_t{ids.count} + 1, 0);
    for (const std::uint32_t id : ids.of_trade) ++g.start[std::size_t{id} + 1];
    std::partial_sum(g.start.begin(), g.start.end(), g.start.begin());
    // Distributing in time order keeps every group in time order.
    g.next.assign(g.start.begin(), g.start.end() - 1);
    g.order.resize(by_time.size());
    for (const std::size_t i : by_time) g.order[g.next[ids.of_trade[i]]++] = i;
}

double wash_points(std::size_t pairs, std::size_t most_in_one_wallet) {
    if (pairs == 0) return 0.0;
    const double m = static_cast<double>(pairs);
    const double k = static_cast<double>(most_in_one_wallet);
    return std::min(std::min(25.0 * m, 100.0) + std::min(10.0 * k, 30.0), 100.0);
}

double spike_points(const ScamDetector& d, std::size_t spikes, double largest) {
    if (spikes == 0) return 0.0;
    return std::min(std::min(10.0 * largest / d.volume_spike_sol, 40.0) + std::min(20.0 * static_cast<double>(spikes), 60.0),
                    100.0);
}

// Each finding's text goes to `reasons` unless it is null (always null for
// a source without texts).
template <typename Source>
double wash_trading(const ScamDetector& d, const Source& trades, const WalletGroups& g,
                    std::vector<std::string>* reasons) {
    std::size_t pairs = 0;
    std::size_t most_in_one_wallet = 0;
    for (std::size_t w = 0; w + 1 < g.start.size(); ++w) {
        std::size_t in_this_wallet = 0;
        for (std::size_t i = g.start[w] + 1; i < g.start[w + 1]; ++i) {
            const std::size_t a = g.order[i - 1];
            const std::size_t b = g.order[i];
            const double a_amount = trades.token_amount(a);
            if (!d.is_wash_pair(trades.timestamp(a), trades.is_buy(a), trades.is_sell(a), a_amount,
                                trades.timestamp(b), trades.is_buy(b), trades.is_sell(b), trades.token_amount(b))) {
                continue;
            }
            ++pairs;
            ++in_this_wallet;
            if constexpr (Source::has_texts) {
                if (!reasons) continue;
                reasons->push_back(
                    fmt::format("🔄 Wash trading detected: {} {} {} tokens then {} same amount within {}s",
                                short_wallet(trades.wallet(a)), trades.tx_type(a), core::format_fixed(a_amount, 0),
                                trades.tx_type(b), (trades.timestamp(b) - trades.timestamp(a)) / 1000));
            }
        }
        most_in_one_wallet = std::max(most_in_one_wallet, in_this_wallet);
    }
    return wash_points(pairs, most_in_one_wallet);
}

template <typename Source>
double volume_spikes(const ScamDetector& d, const Source& trades, std::vector<std::string>* reasons) {
    std::size_t spikes = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const double sol = trades.sol_amount(i);
        if (!(sol >= d.volume_spike_sol)) continue;  // NaN is no spike
        largest = spikes == 0 ? sol : std::max(largest, sol);
        ++spikes;
        if constexpr (Source::has_texts) {
            if (!reasons) continue;
            reasons->push_back(fmt::format("📊 Volume spike: {} {} {} SOL in single transaction",
                                           short_wallet(trades.wallet(i)), trades.tx_type(i),
                                           core::format_fixed(sol, 2)));
        }
    }
    return spike_points(d, spikes, largest);
}

// More than this many distinct wallets in one window is coordinated.
constexpr std::size_t COORDINATED_WALLETS_ABOVE = 14;

// `by_time`: the trades' indices in time order (ties in any order: a window
// takes all trades of one time or none), as a range with size() and [].
template <typename Source, typename Order>
double coordinated_trading(const ScamDetector& d, const Source& trades, const Order& by_time, WalletIds ids,
                           std::vector<std::size_t>& seen, std::vector<std::string>* reasons) {
    if (trades.size() < 3) return 0.0;

    // seen[id]: the last window (numbered from 1) that counted the wallet.
    seen.assign(ids.count, 0);
    std::size_t window_number = 0;
    std::size_t flagged = 0;
    std::size_t most_wallets = 0;
    std::size_t start = 0;
    while (start < by_time.size()) {
        const std::int64_t t0 = trades.timestamp(by_time[start]);
        std::size_t end = start + 1;
        while (end < by_time.size()) {
            const auto dt = gap(t0, trades.timestamp(by_time[end]));
            if (!dt || *dt > d.coordination_window_ms) break;
            ++end;
        }
        // A window with fewer trades than the threshold cannot hold enough wallets.
        if (end - start > COORDINATED_WALLETS_ABOVE) {
            ++window_number;
            std::size_t wallets = 0;
            for (std::size_t i = start; i < end; ++i) {
                std::size_t& mark = seen[ids.of_trade[by_time[i]]];
                if (mark != window_number) {
                    mark = window_number;
                    ++wallets;
                }
            }
            if (wallets > COORDINATED_WALLETS_ABOVE) {
                ++flagged;
                most_wallets = std::max(most_wallets, wallets);
                if (reasons) {
                    reasons->push_back(fmt::format("🤝 Coordinated trading: {} wallets traded within {}ms", wallets,
                                                   d.coordination_window_ms));
                }
            }
        }
        start = end;
    }
    if (flagged == 0) return 0.0;
    const double c = static_cast<double>(flagged);
    const double w = static_cast<double>(most_wallets);
    return std::min(std::min(25.0 * c, 60.0) + std::min(10.0 * (w - 2.0), 40.0), 100.0);
}

// Ten or more trades of one rounded amount make a pattern.
constexpr std::size_t IDENTICAL_AMOUNT_TRADES_ABOVE = 9;

double identical_points(std::size_t patterns, std::size_t highest) {
    if (patterns == 0) return 0.0;
    const double u = static_cast<double>(highest);
    return std::min(std::min(8.0 * (u - 2.0), 50.0) + std::min(15.0 * static_cast<double>(patterns), 50.0), 100.0);
}

struct UnitsHash {
    std::size_t operator()(std::uint64_t bits) const noexcept { return static_cast<std::size_t>(core::mix64(bits)); }
};

// Counts of each rounded amount, reused by every analysis on the thread.
struct AmountCounts {
    core::DenseIndex<std::uint64_t, UnitsHash> index;
    std::vector<double> value;
    std::vector<std::size_t> count;
    std::vector<std::size_t> frequent;  // numbers of the amounts above the pattern threshold
};

template <typename Source>
double identical_amounts(const Source& trades, std::vector<std::string>* reasons) {
    if (trades.size() == 0) return 0.0;
    // Thousandths of a token, rounded half away from zero. Kept as doubles so
    // no amount can overflow an integer; -0 joins 0 and every NaN counts as
    // one value, after all the others. Equal amounts are counted by their
    // bits (equal numbers other than ±0 have equal bits).
    thread_local AmountCounts c;
    c.index.start_over();
    c.value.clear();
    c.count.clear();
    std::size_t not_a_number = 0;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const double u = identical_amount_unit(trades.token_amount(i));
        if (std::isnan(u)) {
            ++not_a_number;
            continue;
        }
        const std::uint32_t at = c.index.index_of(std::bit_cast<std::uint64_t>(u));
        if (at == c.count.size()) {
            c.value.push_back(u);
            c.count.push_back(0);
        }
        ++c.count[at];
    }

    std::size_t highest = 0;
    c.frequent.clear();
    for (std::size_t at = 0; at < c.count.size(); ++at) {
        highest = std::max(highest, c.count[at]);
        if (c.count[at] > IDENTICAL_AMOUNT_TRADES_ABOVE) c.frequent.push_back(at);
    }
    // Findings from the smallest amount up, as a walk over the sorted amounts gives them.
    std::sort(c.frequent.begin(), c.frequent.end(), [&](std::size_t a, std::size_t b) { return c.value[a] < c.value[b]; });
    std::size_t patterns = 0;
    const auto report = [&](double value, std::size_t count) {
        ++patterns;
        if (!reasons) return;
        reasons->push_back(fmt::format("🔢 Identical amount pattern: {} tokens traded {} times",
                                      core::format_fixed(value / 1000.0, 0), count));
    };
    for (const std::size_t at : c.frequent) report(c.value[at], c.count[at]);
    highest = std::max(highest, not_a_number);
    if (not_a_number > IDENTICAL_AMOUNT_TRADES_ABOVE) report(std::numeric_limits<double>::quiet_NaN(), not_a_number);
    return identical_points(patterns, highest);
}

constexpr double SCAM_FROM = 85.0;

// The four tests; wash trading and coordination only with `ids` (wallets
// numbered for every trade).
template <typename Source>
ScamDetectionResult analyze(const ScamDetector& d, const Source& trades, std::optional<WalletIds> ids) {
    // Buffers reused by every analysis on the thread.
    thread_local std::vector<std::size_t> by_time;
    thread_local WalletGroups groups;
    thread_local std::vector<std::size_t> seen;
    ScamDetectionResult r;
    std::vector<std::string>* reasons = d.with_reasons && Source::has_texts ? &r.reasons : nullptr;
    if (ids) {
        time_order(trades, by_time);
        group_by_wallet(by_time, *ids, groups);
        r.wash_trading_score = wash_trading(d, trades, groups, reasons);
    }
    r.volume_spike_score = volume_spikes(d, trades, reasons);
    if (ids) r.coordinated_score = coordinated_trading(d, trades, std::span<const std::size_t>(by_time), *ids, seen, reasons);
    r.identical_amount_score = identical_amounts(trades, reasons);
    const double total = scam_weighted_total(r);
    r.suspicion_level = suspicion_level_for(total);
    r.is_scam = total >= SCAM_FROM;
    return r;
}

// 0 … size − 1 read from the end.
struct Backwards {
    std::size_t count;
    std::size_t size() const { return count; }
    std::size_t operator[](std::size_t i) const { return count - 1 - i; }
};

ScamDetectionResult score_from_counts(const ScamDetector& d, const ScamCounts& counts, const ColumnSource& trades,
                                      std::optional<WalletIds> ids) {
    thread_local std::vector<std::size_t> by_time;
    thread_local std::vector<std::size_t> seen;
    ScamDetectionResult r;
    if (ids) r.wash_trading_score = wash_points(counts.wash_pairs, counts.wash_pairs_in_busiest_wallet);
    r.volume_spike_score = spike_points(d, counts.spikes, counts.largest_spike);
    if (ids) {
        // A newest-first list read backwards is in time order: no order is made.
        bool newest_first = true;
        for (std::size_t i = 1; i < trades.size() && newest_first; ++i) {
            newest_first = trades.timestamp(i - 1) >= trades.timestamp(i);
        }
        if (newest_first) {
            r.coordinated_score = coordinated_trading(d, trades, Backwards{trades.size()}, *ids, seen, nullptr);
        } else {
            time_order(trades, by_time);
            r.coordinated_score =
                coordinated_trading(d, trades, std::span<const std::size_t>(by_time), *ids, seen, nullptr);
        }
    }
    r.identical_amount_score = identical_points(counts.identical_patterns, counts.identical_highest);
    const double total = scam_weighted_total(r);
    r.suspicion_level = suspicion_level_for(total);
    r.is_scam = total >= SCAM_FROM;
    return r;
}

}  // namespace

double identical_amount_unit(double token_amount) {
    // Kept as a double so no amount can overflow an integer.
    const double u = std::round(token_amount * 1000.0);
    return u == 0.0 ? 0.0 : u;
}

bool ScamDetector::is_wash_pair(std::int64_t a_time, bool a_buy, bool a_sell, double a_tokens, std::int64_t b_time,
                                bool b_buy, bool b_sell, double b_tokens) const {
    const auto dt = gap(a_time, b_time);
    if (!dt || *dt > wash_window_ms) return false;
    if (!((a_buy && b_sell) || (a_sell && b_buy))) return false;
    const double ratio = std::fabs(a_tokens - b_tokens) / a_tokens;
    return std::isfinite(ratio) && ratio <= amount_tolerance;
}

ScamDetectionResult ScamDetector::score_counts(const ScamCounts& counts, const TradeColumns& trades,
                                               std::span<const std::uint32_t> wallet_ids,
                                               std::uint32_t wallet_count) const {
    const WalletIds ids{wallet_ids, wallet_count};
    return score_from_counts(*this, counts, ColumnSource{trades},
                             valid_ids(trades.size, ids) ? std::optional<WalletIds>(ids) : std::nullopt);
}

std::string_view suspicion_level_name(SuspicionLevel level) {
    switch (level) {
        case SuspicionLevel::Clean: return "Clean";
        case SuspicionLevel::Low: return "Low";
        case SuspicionLevel::Medium: return "Medium";
        case SuspicionLevel::High: return "High";
        case SuspicionLevel::Critical: return "Critical";
    }
    return "Clean";
}

SuspicionLevel suspicion_level_for(double total) {
    if (total >= 80.0) return SuspicionLevel::Critical;
    if (total >= 60.0) return SuspicionLevel::High;
    if (total >= 40.0) return SuspicionLevel::Medium;
    if (total >= 20.0) return SuspicionLevel::Low;
    return SuspicionLevel::Clean;
}

double scam_weighted_total(const ScamDetectionResult& r) {
    return 0.5 * r.wash_trading_score + 0.25 * r.volume_spike_score + 0.15 * r.coordinated_score +
           0.1 * r.identical_amount_score;
}

ScamDetectionResult ScamDetector::analyze_trades(std::span<const Trade> trades) const {
    std::vector<TradeView> views;
    views.reserve(trades.size());
    for (const Trade& t : trades) views.push_back({t.wallet, t.tx_type, t.token_amount, t.sol_amount, t.timestamp});
    return analyze_trades(std::span<const TradeView>(views));
}

ScamDetectionResult ScamDetector::analyze_trades(std::span<const TradeView> trades) const {
    return analyze_trades(trades, {}, 0);
}

ScamDetectionResult ScamDetector::analyze_trades(std::span<const TradeView> trades,
                                                 std::span<const std::uint32_t> wallet_ids,
                                                 std::uint32_t wallet_count) const {
    std::vector<std::uint32_t> own_ids;
    WalletIds ids{wallet_ids, wallet_count};
    if (!valid_ids(trades.size(), ids)) ids = number_wallets(trades, own_ids);
    return analyze(*this, ViewSource{trades}, ids);
}

ScamDetectionResult ScamDetector::score_trades(const TradeColumns& trades, std::span<const std::uint32_t> wallet_ids,
                                               std::uint32_t wallet_count) const {
    const WalletIds ids{wallet_ids, wallet_count};
    return analyze(*this, ColumnSource{trades},
                   valid_ids(trades.size, ids) ? std::optional<WalletIds>(ids) : std::nullopt);
}

}  // namespace vexarin::indicators
