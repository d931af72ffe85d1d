/*
 * Keeps running figures over a sliding run of trades: append adds the newest, pop_oldest takes the
 * oldest back out, and figures() reads the result. Both number trades by a rising sequence, so
 * appended_ minus popped_ is the count held and a sequence minus popped_ is its place in links_.
 * The helpers take an `up` flag and undo on the way out what they did on the way in. That works
 * only if trades leave in the order they came, with the same values and trader numbers.
 */
#include "cache/trade_tally.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "cache/comprehensive_score_measure.hpp"
#include "cache/trade_rows.hpp"
#include "core/dense_index.hpp"

namespace vexarin::cache {
namespace {

// A packed pattern key holds trader + 1 in the top 16 bits, the amount's kind in the next 3 and
// its value in the low 45. The largest packed trader is 65534, whose + 1 just fills its 16 bits.
constexpr int kTraderShift = 48;
constexpr int kKindShift = 45;
constexpr std::uint32_t kPackedTraders = (1u << 16) - 1;
constexpr std::int64_t kPackedValues = std::int64_t{1} << kKindShift;

bool is(const TallyTrade& t, KindFlag flag) { return (t.flags & flag) != 0; }

constexpr std::size_t kIdenticalPatternAbove = 9;  // as the analysis counts a pattern

}  // namespace

// append and change_spike take their thresholds from here. They must stay the same while a tally
// lives, or a trade counted as a spike on entry would not be taken out again.
indicators::ScamDetector score_scam_detector() {
    return indicators::ScamDetector{.wash_window_ms = 20'000,
                                    .volume_spike_sol = 2000.0,
                                    .coordination_window_ms = 1'000,
                                    .amount_tolerance = 0.1,
                                    .with_reasons = false};
}

// ---------------------------------------------------------------- patterns

std::size_t TradeTally::CountTable::slot_of(std::uint64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = static_cast<std::size_t>(core::mix64(key)) & mask;
    while (keys_[i] != 0 && keys_[i] != key) i = (i + 1) & mask;
    return i;
}

// Every key is placed again because its home slot depends on the table size. size_ stays, as the
// same keys are held.
void TradeTally::CountTable::grow() {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> counts;
    keys.swap(keys_);
    counts.swap(counts_);
    const std::size_t size = std::max<std::size_t>(16, keys.size() * 2);
    keys_.assign(size, 0);
    counts_.assign(size, 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == 0) continue;
        const std::size_t at = slot_of(keys[i]);
        keys_[at] = keys[i];
        counts_[at] = counts[i];
    }
}

// Linear probing without tombstones: the keys after the hole that hashed at
// or before it move back into it.
void TradeTally::CountTable::erase_slot(std::size_t hole) {
    const std::size_t mask = keys_.size() - 1;
    keys_[hole] = 0;
    counts_[hole] = 0;
    // With the hole at 3, a key at 4 whose home is 3 moves into it and the hole becomes 4; a key
    // at 5 with home 5 then stays. Without this, a lookup would stop at the hole and miss keys
    // beyond it.
    for (std::size_t i = (hole + 1) & mask; keys_[i] != 0; i = (i + 1) & mask) {
        const std::size_t home = static_cast<std::size_t>(core::mix64(keys_[i])) & mask;
        // Whether `home` lies cyclically in (hole, i]: if not, the key moves.
        const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        keys_[hole] = keys_[i];
        counts_[hole] = counts_[i];
        keys_[i] = 0;
        counts_[i] = 0;
        hole = i;
    }
    --size_;
}

std::uint32_t TradeTally::CountTable::change(std::uint64_t key, bool up) {
    // Growth comes before the lookup, since it moves the slots. It keeps the load at 70 percent or
    // less: 16 slots take 11 keys, and with 11 held the next upward change doubles the table.
    if (up && (keys_.empty() || (size_ + 1) * 10 > keys_.size() * 7)) grow();
    if (keys_.empty()) return 0;
    const std::size_t at = slot_of(key);
    if (keys_[at] == 0) {
        if (!up) return 0;  // never counted
        keys_[at] = key;
        ++size_;
    }
    const std::uint32_t now = up ? ++counts_[at] : --counts_[at];
    if (now == 0) erase_slot(at);
    return now;
}

void TradeTally::CountTable::clear() {
    std::fill(keys_.begin(), keys_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
    size_ = 0;
}

std::size_t TradeTally::CountTable::memory_bytes() const {
    // A node of the map aside: its key and count and the tree's links.
    return keys_.capacity() * sizeof(std::uint64_t) + counts_.capacity() * sizeof(std::uint32_t);
}

// ---------------------------------------------------------------- tally

TradeTally::Trader& TradeTally::trader(std::uint32_t id) {
    if (id >= traders_.size()) {
        // Grown by a half at a time: traders keep arriving one by one.
        if (id >= traders_.capacity()) traders_.reserve(std::max<std::size_t>(id + 1, traders_.size() * 3 / 2 + 8));
        traders_.resize(std::size_t{id} + 1);
    }
    return traders_[id];
}

// A threshold is crossed between low and low + 1 in either direction: going from 3 to 4 trades
// adds an active trader, going from 4 to 3 takes one away, both with low at 3.
void TradeTally::change_trades(Trader& t, bool up) {
    const std::uint32_t before = t.trades;
    t.trades = up ? before + 1 : before - 1;
    const std::uint32_t low = std::min(before, t.trades);  // the step is from low to low + 1
    auto step = [up](std::size_t& counter) { counter = up ? counter + 1 : counter - 1; };
    if (low == 0) step(unique_traders_);
    if (low == 3) step(active_traders_);
    if (low == 7) step(heavy_traders_);
}

// The rounded value is stored with each change, so figures() can compare traders without rounding
// every sum again.
void TradeTally::set_volume(Trader& t, double sol_amount, bool up) {
    if (up) {
        t.volume.add(sol_amount);
    } else {
        t.volume.remove(sol_amount);
    }
    t.volume_value = t.volume.value();
}

// A creation discards the balance before it, which cannot be restored, so pop_oldest skips the
// trades older than the newest creation. After buy 5, create 100, sell 30 the balance is 70; the
// buy leaves it at 70, and the creation then takes away its own 100, leaving the sell's -30.
void TradeTally::apply_balance(Trader& t, const TallyTrade& trade, bool up) {
    if (is(trade, kAnyBuy)) {
        up ? t.balance.add(trade.token_amount) : t.balance.remove(trade.token_amount);
    } else if (is(trade, kAnySell)) {
        up ? t.balance.remove(trade.token_amount) : t.balance.add(trade.token_amount);
    } else if (is(trade, kAnyCreate)) {
        if (up) {
            t.balance.clear();
            t.balance.add(trade.token_amount);
        } else {
            t.balance.remove(trade.token_amount);
        }
    } else {
        return;
    }
    t.balance_value = t.balance.value();
}

std::uint32_t TradeTally::change_pattern(std::uint32_t trader, double sol_amount, bool up) {
    const scoring::AmountKey amount = scoring::amount_key(sol_amount);
    // A field too large for its bits would run into its neighbour and mix up two groups, so such
    // keys go to the ordered map. Both paths return the count after the change.
    if (trader >= kPackedTraders || amount.value < 0 || amount.value >= kPackedValues || amount.kind >= 8) {
        const WideKey key{trader, {amount.value, amount.kind}};
        std::uint32_t& count = wide_patterns_[key];
        count = up ? count + 1 : count - 1;
        const std::uint32_t now = count;
        if (now == 0) wide_patterns_.erase(key);
        return now;
    }
    return patterns_.change((std::uint64_t{trader} + 1) << kTraderShift | std::uint64_t{amount.kind} << kKindShift |
                                static_cast<std::uint64_t>(amount.value),
                            up);
}

// Counts trades per rounded token amount. NaN equals nothing, itself included, so those trades
// share one counter outside the table.
void TradeTally::change_identical(double token_amount, bool up) {
    const double unit = indicators::identical_amount_unit(token_amount);
    std::uint32_t now = 0;
    std::uint32_t before = 0;
    if (std::isnan(unit)) {
        before = static_cast<std::uint32_t>(identical_nan_);
        identical_nan_ = up ? identical_nan_ + 1 : identical_nan_ - 1;
        now = static_cast<std::uint32_t>(identical_nan_);
    } else {
        // A NaN is never a unit: every other bit pattern plus one is a key.
        now = identical_.change(std::bit_cast<std::uint64_t>(unit) + 1, up);
        before = up ? now - 1 : now + 1;
        if (with_count_.size() <= std::max(before, now)) with_count_.resize(std::max(before, now) + 1, 0);
        // Moves the amount between counts: its third trade lowers with_count_[2] and raises
        // with_count_[3]. Count 0 is not tracked.
        if (before > 0) --with_count_[before];
        if (now > 0) ++with_count_[now];
    }
    const std::uint32_t low = std::min(before, now);
    // Only the step between 9 and 10 trades changes the number of patterns.
    if (!std::isnan(unit) && low == kIdenticalPatternAbove) identical_patterns_ = up ? identical_patterns_ + 1 : identical_patterns_ - 1;
    // The most traded amount: counts move one at a time, so a highest count
    // left by its last amount leaves one below it behind.
    if (up) {
        if (!std::isnan(unit)) identical_highest_ = std::max<std::size_t>(identical_highest_, now);
    } else if (!std::isnan(unit) && before == identical_highest_ && with_count_[before] == 0) {
        identical_highest_ = before - 1;
    }
}

void TradeTally::change_spike(double sol_amount, bool up) {
    if (!(sol_amount >= score_scam_detector().volume_spike_sol)) return;  // NaN is no spike
    if (up) {
        // Equal amounts are kept separately, so each counts as its own spike. Removal goes through
        // an iterator because erasing by value would drop all equal ones.
        spikes_.insert(sol_amount);
    } else if (auto it = spikes_.find(sol_amount); it != spikes_.end()) {
        spikes_.erase(it);
    }
}

void TradeTally::append(const TallyTrade& trade) {
    const std::uint64_t sequence = appended_++;
    sol_total_.add(trade.sol_amount);
    if (is(trade, kAnyBuy)) {
        sol_any_buy_.add(trade.sol_amount);
        ++any_buy_count_;
    } else {
        sol_not_any_buy_.add(trade.sol_amount);
        if (is(trade, kAnySell)) ++any_sell_count_;
    }
    if (is(trade, kExactBuy)) sol_exact_buy_.add(trade.sol_amount);
    if (is(trade, kExactSell)) sol_exact_sell_.add(trade.sol_amount);
    price_sum_.add(trade.price);

    Trader& t = trader(trade.trader);
    change_trades(t, true);
    set_volume(t, trade.sol_amount, true);
    // Set only for a creation, the one kind that resets the balance; pop_oldest compares sequences
    // with it.
    if (!is(trade, kAnyBuy) && !is(trade, kAnySell) && is(trade, kAnyCreate)) t.last_create = sequence;
    apply_balance(t, trade, true);

    const std::uint32_t group = change_pattern(trade.trader, trade.sol_amount, true);
    // The third trade of a group brings in the two before it as well, and each later one only
    // itself: five equal trades add 0, 0, 3, 1, 1.
    if (group == 3) repeated_trades_ += 3;
    if (group > 3) repeated_trades_ += 1;

    // The wash pair with the trader's trade before this one.
    if (t.last != kNoCreate) {
        std::uint8_t link = 0;
        if (t.last_time == trade.timestamp_ms) {
            link |= kSameTimeAsNext;
            ++same_time_pairs_;
        }
        if (score_scam_detector().is_wash_pair(t.last_time, (t.last_flags & kExactBuy) != 0,
                                               (t.last_flags & kExactSell) != 0, t.last_tokens, trade.timestamp_ms,
                                               is(trade, kExactBuy), is(trade, kExactSell), trade.token_amount)) {
            link |= kPairedWithNext;
            ++wash_pairs_;
            ++t.wash_pairs;
        }
        // The link is stored at the earlier trade, which leaves first. With popped_ at 100 and
        // t.last at 103 it goes to links_[3]; t.last is never below popped_, as pop_oldest resets
        // it when that trade leaves.
        links_[static_cast<std::size_t>(t.last - popped_)] = link;
    }
    links_.push_back(0);
    t.last = sequence;
    t.last_time = trade.timestamp_ms;
    t.last_tokens = trade.token_amount;
    t.last_flags = trade.flags;
    change_identical(trade.token_amount, true);
    change_spike(trade.sol_amount, true);
}

void TradeTally::pop_oldest(const TallyTrade& trade) {
    const std::uint64_t sequence = popped_++;
    sol_total_.remove(trade.sol_amount);
    if (is(trade, kAnyBuy)) {
        sol_any_buy_.remove(trade.sol_amount);
        --any_buy_count_;
    } else {
        sol_not_any_buy_.remove(trade.sol_amount);
        if (is(trade, kAnySell)) --any_sell_count_;
    }
    if (is(trade, kExactBuy)) sol_exact_buy_.remove(trade.sol_amount);
    if (is(trade, kExactSell)) sol_exact_sell_.remove(trade.sol_amount);
    price_sum_.remove(trade.price);

    Trader& t = trader(trade.trader);
    change_trades(t, false);
    set_volume(t, trade.sol_amount, false);
    // A trade before the trader's newest creation no longer counts in its
    // balance; the creation itself leaves as its own amount.
    if (t.last_create == kNoCreate || sequence >= t.last_create) {
        if (sequence == t.last_create) t.last_create = kNoCreate;
        apply_balance(t, trade, false);
    }
    // The link noted on entry tells which pairs end with this trade, so the partner need not be
    // looked up or the pair tested again.
    const std::uint8_t link = links_.front();
    links_.pop_front();
    if ((link & kPairedWithNext) != 0) {
        --wash_pairs_;
        --t.wash_pairs;
    }
    if ((link & kSameTimeAsNext) != 0) --same_time_pairs_;
    if (t.last == sequence) t.last = kNoCreate;
    // Comes after the wash pair count is lowered, and gives the trader a fresh start if it trades
    // again.
    if (t.trades == 0) t = Trader{};

    const std::uint32_t group = change_pattern(trade.trader, trade.sol_amount, false);
    // The reverse of append: falling from 3 to 2 removes the whole group, falling from a higher
    // count removes one trade.
    if (group == 2) repeated_trades_ -= 3;
    if (group >= 3) repeated_trades_ -= 1;
    change_identical(trade.token_amount, false);
    change_spike(trade.sol_amount, false);
}

// Keeps its buffers: a tally is mostly cleared to be filled again at once.
void TradeTally::clear() {
    traders_.clear();
    patterns_.clear();
    wide_patterns_.clear();
    links_.clear();
    wash_pairs_ = 0;
    same_time_pairs_ = 0;
    identical_.clear();
    with_count_.clear();
    identical_highest_ = 0;
    identical_patterns_ = 0;
    identical_nan_ = 0;
    spikes_.clear();
    // Sequences can restart at 0 because links_ and the traders' stored sequences were emptied
    // too.
    appended_ = 0;
    popped_ = 0;
    for (ExactSum* sum : {&sol_total_, &sol_any_buy_, &sol_not_any_buy_, &sol_exact_buy_, &sol_exact_sell_, &price_sum_}) {
        sum->clear();
    }
    any_buy_count_ = 0;
    any_sell_count_ = 0;
    unique_traders_ = 0;
    active_traders_ = 0;
    heavy_traders_ = 0;
    repeated_trades_ = 0;
}

// Most figures are copied from running totals, but the largest volume and the busiest wallet need
// a walk over the traders, since a maximum cannot be lowered when a trade leaves.
TallyFigures TradeTally::figures() const {
    TallyFigures f;
    f.trades = static_cast<std::size_t>(appended_ - popped_);
    f.sol_total = sol_total_.value();
    f.sol_any_buy = sol_any_buy_.value();
    f.sol_not_any_buy = sol_not_any_buy_.value();
    f.sol_exact_buy = sol_exact_buy_.value();
    f.sol_exact_sell = sol_exact_sell_.value();
    f.price_sum = price_sum_.value();
    f.any_buy_count = any_buy_count_;
    f.any_sell_count = any_sell_count_;
    f.unique_traders = unique_traders_;
    f.active_traders = active_traders_;
    f.heavy_traders = heavy_traders_;
    f.repeated_trades = repeated_trades_;
    double largest = 0.0;
    std::uint32_t busiest = 0;
    for (const Trader& t : traders_) {
        if (t.trades == 0) continue;
        largest = std::max(largest, t.volume_value);
        busiest = std::max(busiest, t.wash_pairs);
    }
    f.largest_trader_volume = largest;
    f.scam.wash_pairs = wash_pairs_;
    f.scam.wash_pairs_in_busiest_wallet = busiest;
    f.scam.spikes = spikes_.size();
    f.scam.largest_spike = spikes_.empty() ? 0.0 : *spikes_.rbegin();
    // All NaN amounts together form at most one pattern, counted from the tenth such trade.
    f.scam.identical_patterns = identical_patterns_ + (identical_nan_ > kIdenticalPatternAbove ? 1 : 0);
    f.scam.identical_highest = std::max(identical_highest_, identical_nan_);
    f.scam_counts_hold = same_time_pairs_ == 0;
    return f;
}

// Traders whose trades have all left keep their slot in traders_, so they are skipped by their
// trade count.
void TradeTally::positive_balances(std::vector<double>& out) const {
    out.clear();
    for (const Trader& t : traders_) {
        if (t.trades > 0 && t.balance_value > 0.0) out.push_back(t.balance_value);
    }
}

// Map and set nodes are taken at a flat 64 and 48 bytes, so the result is an estimate.
std::size_t TradeTally::heap_bytes() const {
    // A node of a map or set: its value and the tree's links.
    return traders_.capacity() * sizeof(Trader) + patterns_.memory_bytes() + wide_patterns_.size() * 64 +
           links_.size() + identical_.memory_bytes() + with_count_.capacity() * sizeof(std::uint32_t) +
           spikes_.size() * 48;
}

}  // namespace vexarin::cache
