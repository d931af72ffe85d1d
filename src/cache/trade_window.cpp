#include "cache/trade_window.hpp"

#include "cache/chart_data_processor.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace vexarin::cache {
namespace {

// Shared by every window, so that a window started afresh for a mint never
// repeats a value its predecessor had.
std::uint64_t next_version() {
    static std::atomic<std::uint64_t> sequence{0};
    return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t signature_head(std::string_view signature) {
    std::uint32_t head = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        head <<= 8;
        if (i < signature.size()) head |= static_cast<unsigned char>(signature[i]);
    }
    return head;
}

std::uint32_t signature_hash(std::string_view signature) {
    const std::uint64_t h = std::hash<std::string_view>{}(signature);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The times a record can hold: ±2^43 ms, beyond the year 2200 either way.
constexpr std::int64_t kTimeLimit = std::int64_t{1} << 43;

// The store keeps a whole number as an integer and reads it back as a double:
// negative zero comes back as zero.
double as_stored(double value) { return value == 0.0 ? 0.0 : value; }

// Into a string that mostly held a text of the same length before: no
// reallocation, one copy.
void copy_text(std::string_view text, std::string& out) {
    out.resize(text.size());
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
}

// Resizes `out` to `n` without freeing the trader texts of the records it
// drops or allocating new ones for the records it adds: the texts' buffers
// wait in a list of this thread's for the next copy that needs more. Windows
// of different sizes pass through the same lists, so a plain resize would
// free and allocate a trader text per record on most rebuilds. Added records
// are new records (only the buffer is reused). The list keeps at most
// `kept` buffers.
void resize_keeping_buffers(std::vector<model::RawTransaction>& out, std::size_t n, std::size_t kept) {
    thread_local std::vector<std::string> spare;
    if (out.size() > n) {
        for (std::size_t i = n; i < out.size() && spare.size() < kept; ++i) {
            spare.push_back(std::move(out[i].trader_public_key));
        }
        out.resize(n);
    } else if (out.size() < n) {
        std::size_t i = out.size();
        out.resize(n);
        for (; i < n && !spare.empty(); ++i) {
            out[i].trader_public_key = std::move(spare.back());
            spare.pop_back();
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- records

void TradeWindow::Records::regrow(std::size_t capacity) {
    std::vector<Trade> grown(capacity);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
    slots_.swap(grown);
    head_ = 0;
}

void TradeWindow::Records::push_front(const Trade& t) {
    if (size_ == slots_.size()) regrow(std::max<std::size_t>(16, 2 * size_));
    head_ = head_ == 0 ? slots_.size() - 1 : head_ - 1;
    slots_[head_] = t;
    ++size_;
}

void TradeWindow::Records::insert(std::size_t at, const Trade& t) {
    if (size_ == slots_.size()) {
        regrow(std::max(size_ + 1, std::min(size_ + std::max<std::size_t>(16, size_ / 16), bound_)));
    }
    ++size_;
    for (std::size_t i = size_ - 1; i > at; --i) (*this)[i] = (*this)[i - 1];
    (*this)[at] = t;
}

void TradeWindow::Records::erase(std::size_t at) {
    if (at == 0) {
        head_ = wrap(head_ + 1);
    } else {
        for (std::size_t i = at; i + 1 < size_; ++i) (*this)[i] = (*this)[i + 1];
    }
    --size_;
}

void TradeWindow::Records::shrink_to_fit() {
    // Room for one more: a full window takes the feed's next trade before
    // trimming its oldest, and should not move all its records for it.
    const std::size_t keep = std::min(size_ + 1, bound_);
    if (slots_.size() > keep) regrow(keep);
}

// ---------------------------------------------------------------- texts

// Returns kTradersNamed once that many texts are held (nothing is added).
std::uint32_t TradeWindow::Texts::intern(std::string_view text) {
    if (slots_.empty() || (spans_.size() + 1) * 2 > slots_.size()) grow_slots();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
            const auto id = static_cast<std::uint32_t>(spans_.size());
            if (id >= kTradersNamed) return kTradersNamed;
            // Grown by an eighth at a time: a window's texts are mostly read
            // at once and then added to slowly.
            if (arena_.size() + text.size() > arena_.capacity()) {
                arena_.reserve(arena_.size() + text.size() + arena_.size() / 8 + 64);
            }
            if (spans_.size() == spans_.capacity()) spans_.reserve(spans_.size() + spans_.size() / 8 + 8);
            spans_.push_back({static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())});
            arena_.insert(arena_.end(), text.begin(), text.end());
            slots_[i] = static_cast<std::uint16_t>(id + 1);
            return id;
        }
        if (at(slot - 1u) == text) return slot - 1u;
    }
}

std::string_view TradeWindow::Texts::at(std::uint32_t id) const {
    const Span& s = spans_[id];
    return std::string_view(arena_.data() + s.offset, s.length);
}

void TradeWindow::Texts::grow_slots() {
    const std::size_t size = std::max<std::size_t>(16, std::bit_ceil((spans_.size() + 1) * 2));
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::uint32_t id = 0; id < spans_.size(); ++id) {
        std::size_t i = std::hash<std::string_view>{}(at(id)) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint16_t>(id + 1);
    }
}

std::size_t TradeWindow::Texts::memory_bytes() const {
    return arena_.capacity() + spans_.capacity() * sizeof(Span) + slots_.capacity() * sizeof(std::uint16_t);
}

// ---------------------------------------------------------------- window


TradeWindow::TradeWindow(std::size_t limit) : limit_(std::max<std::size_t>(1, limit)), version_(next_version()) {
    curves_.reserve(kCurvesKept + 1);
}

std::uint64_t TradeWindow::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

TradeWindow::Incoming TradeWindow::make(std::string_view signature, std::string_view trader, std::string_view kind_text,
                                        double token_amount, double sol_amount, double v_tokens, double v_sol,
                                        double price, double market_cap_sol, std::int64_t timestamp,
                                        std::optional<double> score) {
    Incoming in{};
    Trade& t = in.trade;
    t.token_amount = as_stored(token_amount);
    t.sol_amount = as_stored(sol_amount);
    t.price = as_stored(price);
    in.curve = Curve{as_stored(v_tokens), as_stored(v_sol), as_stored(market_cap_sol)};
    // The store keeps no NaN: a NaN score is stored as none.
    t.score = score && !std::isnan(*score) ? as_stored(*score) : std::numeric_limits<double>::quiet_NaN();
    t.signature_head = signature_head(signature);
    t.signature_hash = signature_hash(signature);
    const std::uint32_t trader_id = texts_.intern(trader);
    const std::uint32_t kind = kind_id(kind_text);
    // More than a record can name: the window can no longer mirror the store.
    if (trader_id >= kTradersNamed || kind >= kKindsNamed || timestamp < -kTimeLimit || timestamp >= kTimeLimit) {
        valid_ = false;
    }
    t.stamp = static_cast<std::int64_t>((static_cast<std::uint64_t>(timestamp) << kTimeShift) |
                                        (std::uint64_t{trader_id & kTradersNamed} << kKindBits) |
                                        (kind & (kKindsNamed - 1)));
    return in;
}

// Returns kKindsNamed once that many kinds are held.
std::uint32_t TradeWindow::kind_id(std::string_view kind) {
    for (std::uint32_t i = 0; i < kinds_.size(); ++i) {
        if (kinds_[i] == kind) return i;
    }
    if (kinds_.size() == kKindsNamed) return kKindsNamed;
    kinds_.emplace_back(kind);
    kind_flags_.push_back(kind_flags(kind));
    return static_cast<std::uint32_t>(kinds_.size() - 1);
}

void TradeWindow::add_stored(const database::StoredTradeView& s) {
    std::lock_guard lock(mutex_);
    version_ = next_version();
    Incoming in = make(s.signature, s.trader_public_key, s.tx_type, s.token_amount, s.sol_amount,
                       s.v_tokens_in_bonding_curve, s.v_sol_in_bonding_curve, s.price, s.market_cap_sol, s.timestamp,
                       s.comprehensive_score);
    // Rows come newest first: each goes in front.
    if (!trades_.empty()) {
        const Trade& older_than = trades_.front();
        if (in.trade.timestamp() == older_than.timestamp() && in.trade.signature_head == older_than.signature_head) {
            valid_ = false;  // the window's order could not tell them apart
        }
    }
    if (curves_.size() == trades_.size() && curves_.size() < kCurvesKept) curves_.push_back(in.curve);
    tally_current_ = false;
    candles_current_ = false;
    trades_.push_front(in.trade);
    if (trades_.size() >= limit_) truncated_ = true;
}

void TradeWindow::finish_load() {
    std::lock_guard lock(mutex_);
    version_ = next_version();
    loaded_ = true;
    trades_.shrink_to_fit();
    std::vector<Incoming> pending;
    pending.swap(pending_);
    for (const Incoming& in : pending) {
        if (in.score_only) {
            apply_score(in);
        } else {
            apply(in);
        }
    }
}

bool TradeWindow::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

bool TradeWindow::valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

std::size_t TradeWindow::size() const {
    std::lock_guard lock(mutex_);
    return trades_.size();
}

void TradeWindow::add(const model::RawTransaction& t) {
    std::lock_guard lock(mutex_);
    Incoming in = make(t.signature, t.trader_public_key, t.tx_type, t.token_amount, t.sol_amount,
                       t.v_tokens_in_bonding_curve, t.v_sol_in_bonding_curve, t.price, t.market_cap_sol, t.timestamp,
                       t.comprehensive_score);
    version_ = next_version();
    if (!loaded_) {
        pending_.push_back(in);
        return;
    }
    apply(in);
}

void TradeWindow::set_score(std::string_view signature, double score) {
    std::lock_guard lock(mutex_);
    Incoming in{};
    in.score_only = true;
    in.trade.signature_hash = signature_hash(signature);
    in.trade.signature_head = signature_head(signature);
    in.trade.score = std::isnan(score) ? std::numeric_limits<double>::quiet_NaN() : as_stored(score);
    // A score is part of what the candles of the stored trades carry.
    version_ = next_version();
    if (!loaded_) {
        pending_.push_back(in);
        return;
    }
    apply_score(in);
}

std::size_t TradeWindow::find(const Trade& signature_of) const {
    // Newest first: a trade stored again is most often a recent one.
    for (std::size_t i = trades_.size(); i-- > 0;) {
        const Trade& t = trades_[i];
        if (t.signature_hash == signature_of.signature_hash && t.signature_head == signature_of.signature_head) return i;
    }
    return trades_.size();
}

void TradeWindow::apply_score(const Incoming& in) {
    const std::size_t at = find(in.trade);
    if (at == trades_.size()) return;
    trades_[at].score = in.trade.score;
    // The score a candle shows is its latest trade's.
    if (candles_current_ && is_candle_trade(trades_[at])) {
        recompute_candle(charts::candle_interval_start(trades_[at].timestamp(), candle_timeframe_));
    }
}

void TradeWindow::apply(const Incoming& in) {
    const std::size_t at = find(in.trade);
    if (at != trades_.size()) {
        // The store replaces the row. Leaving a window that the store fills
        // from older rows cannot be mirrored here.
        const Trade& oldest = trades_.front();
        const std::int64_t time = in.trade.timestamp();
        const bool leaves = time < oldest.timestamp() ||
                            (time == oldest.timestamp() && in.trade.signature_head < oldest.signature_head);
        if (truncated_ && leaves) {
            valid_ = false;
            return;
        }
        erase_at(at);
    }
    insert_ordered(in);
    trim();
    // The newest trade's curve left with the trades it was kept for.
    if (!trades_.empty() && curves_.empty()) valid_ = false;
}

TallyTrade TradeWindow::tally_trade(const Trade& t) const {
    const std::uint32_t kind = t.kind();
    return TallyTrade{.timestamp_ms = t.timestamp(),
                      .trader = t.trader(),
                      .flags = kind < kind_flags_.size() ? kind_flags_[kind] : std::uint8_t{0},
                      .token_amount = t.token_amount,
                      .sol_amount = t.sol_amount,
                      .price = t.price};
}

void TradeWindow::erase_at(std::size_t at) {
    // The oldest leaving is the tally's one step back; any other place has
    // it counted again when next read.
    if (tally_current_ && at == 0) {
        tally_.pop_oldest(tally_trade(trades_[0]));
    } else {
        tally_current_ = false;
    }
    const bool oldest_candle_trade = candles_current_ && at == 0 && is_candle_trade(trades_[0]);
    if (at != 0) candles_current_ = false;
    const std::int64_t left_time = trades_[at].timestamp();
    const std::size_t from_newest = trades_.size() - 1 - at;
    if (from_newest < curves_.size()) curves_.erase(curves_.begin() + static_cast<std::ptrdiff_t>(from_newest));
    trades_.erase(at);
    if (oldest_candle_trade) recompute_candle(charts::candle_interval_start(left_time, candle_timeframe_));
}

void TradeWindow::insert_ordered(const Incoming& in) {
    const Trade& t = in.trade;
    auto before = [](const Trade& a, const Trade& b) {
        const std::int64_t at_a = a.timestamp(), at_b = b.timestamp();
        return at_a != at_b ? at_a < at_b : a.signature_head < b.signature_head;
    };
    // Almost always the newest: no search.
    std::size_t at = trades_.size();
    if (!trades_.empty() && !before(trades_.back(), t)) {
        // The first record not before t.
        std::size_t lo = 0, hi = trades_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(trades_[mid], t)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        at = lo;
    }
    auto same_place = [&](std::size_t i) {
        return i < trades_.size() && trades_[i].timestamp() == t.timestamp() &&
               trades_[i].signature_head == t.signature_head;
    };
    if (same_place(at)) valid_ = false;  // equal time and equal signature head: order unknown
    if (at != trades_.size()) {
        tally_current_ = false;
    } else if (tally_current_) {
        tally_.append(tally_trade(t));
    }
    const std::size_t from_newest = trades_.size() - at;
    if (from_newest <= curves_.size()) {
        curves_.insert(curves_.begin() + static_cast<std::ptrdiff_t>(from_newest), in.curve);
        if (curves_.size() > kCurvesKept) curves_.pop_back();
    }
    const bool newest = at == trades_.size();
    const bool same_time_as_newest = newest && at > 0 && trades_[at - 1].timestamp() == t.timestamp();
    trades_.insert(at, t);
    if (!candles_current_) return;
    if (!newest) {
        candles_current_ = false;
    } else if (is_candle_trade(t)) {
        // The newest trade closes the newest candle, or opens one; a trade
        // at the same time as the one before it is ordered before it, so
        // that candle is built again.
        const std::int64_t start = charts::candle_interval_start(t.timestamp(), candle_timeframe_);
        const std::optional<double> score = std::isnan(t.score) ? std::nullopt : std::optional<double>(t.score);
        if (candles_.empty() || candles_.back().timestamp != start * 1000) {
            candles_.emplace_back();
            charts::open_candle(candles_.back(), start, t.price);
            charts::add_to_candle(candles_.back(), t.price, t.sol_amount);
            charts::close_candle(candles_.back(), t.price, score);
        } else if (same_time_as_newest) {
            recompute_candle(start);
        } else {
            charts::add_to_candle(candles_.back(), t.price, t.sol_amount);
            charts::close_candle(candles_.back(), t.price, score);
        }
    }
}

void TradeWindow::trim() {
    while (trades_.size() > limit_) {
        erase_at(0);
        truncated_ = true;
    }
    // Texts of trades that left are dropped once they outnumber the live ones.
    if (texts_.count() > 64 && texts_.count() > 2 * trades_.size() + 8) compact_texts();
}

void TradeWindow::compact_texts() {
    tally_current_ = false;  // its traders go by the old numbers
    Texts fresh;
    std::vector<std::uint32_t> mapped(texts_.count(), UINT32_MAX);
    constexpr std::int64_t kTraderMask = std::int64_t{kTradersNamed} << kKindBits;
    for (std::size_t i = 0; i < trades_.size(); ++i) {
        Trade& t = trades_[i];
        std::uint32_t& id = mapped[t.trader()];
        if (id == UINT32_MAX) id = fresh.intern(texts_.at(t.trader()));
        t.stamp = (t.stamp & ~kTraderMask) | (std::int64_t{id} << kKindBits);
    }
    texts_ = std::move(fresh);
}

void TradeWindow::copy_newest_first(std::vector<model::RawTransaction>& out, TraderNumbers* traders) const {
    std::lock_guard lock(mutex_);
    resize_keeping_buffers(out, trades_.size(), limit_);
    if (traders) traders->of_trade.resize(trades_.size());
    std::size_t i = 0;
    for (; i < trades_.size(); ++i) {
        const Trade& t = trades_[trades_.size() - 1 - i];
        const Curve curve = i < curves_.size() ? curves_[i] : Curve{0.0, 0.0, 0.0};
        model::RawTransaction& r = out[i];
        copy_text(texts_.at(t.trader()), r.trader_public_key);
        copy_text(kinds_[t.kind()], r.tx_type);
        r.token_amount = t.token_amount;
        r.sol_amount = t.sol_amount;
        r.v_tokens_in_bonding_curve = curve.v_tokens_in_bonding_curve;
        r.v_sol_in_bonding_curve = curve.v_sol_in_bonding_curve;
        r.price = t.price;
        r.market_cap_sol = curve.market_cap_sol;
        r.timestamp = t.timestamp();
        r.timestamp_ms = r.timestamp;
        r.comprehensive_score = std::isnan(t.score) ? std::nullopt : std::optional<double>(t.score);
        if (traders) traders->of_trade[i] = t.trader();
    }
    if (traders) number_traders(traders->of_trade, static_cast<std::uint32_t>(texts_.count()), *traders);
}

bool TradeWindow::is_candle_trade(const Trade& t) const {
    const std::uint32_t kind = t.kind();
    return kind < kind_flags_.size() && (kind_flags_[kind] & (kExactBuy | kExactSell)) != 0;
}

template <class Visit>
void TradeWindow::visit_in_time_order(std::size_t from, std::size_t to, Visit visit) const {
    for (std::size_t i = from; i < to;) {
        const std::int64_t time = trades_[i].timestamp();
        std::size_t end = i + 1;
        while (end < to && trades_[end].timestamp() == time) ++end;
        for (std::size_t k = end; k-- > i;) visit(trades_[k]);
        i = end;
    }
}

namespace {

std::optional<double> score_of(double score) { return std::isnan(score) ? std::nullopt : std::optional<double>(score); }

}  // namespace

void TradeWindow::rebuild_candles() const {
    candles_.clear();
    model::OHLCVData c;
    const Trade* latest = nullptr;
    std::int64_t current = 0;
    visit_in_time_order(0, trades_.size(), [&](const Trade& t) {
        if (!is_candle_trade(t)) return;
        const std::int64_t start = charts::candle_interval_start(t.timestamp(), candle_timeframe_);
        if (!latest || start != current) {
            if (latest) {
                charts::close_candle(c, latest->price, score_of(latest->score));
                candles_.push_back(c);
            }
            charts::open_candle(c, start, t.price);
            current = start;
        }
        charts::add_to_candle(c, t.price, t.sol_amount);
        latest = &t;
    });
    if (latest) {
        charts::close_candle(c, latest->price, score_of(latest->score));
        candles_.push_back(c);
    }
}

void TradeWindow::recompute_candle(std::int64_t start) const {
    // Interval starts never decrease along the records: the interval's
    // records are one run, found by halving.
    auto first_from = [&](auto past) {
        std::size_t lo = 0, hi = trades_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (past(charts::candle_interval_start(trades_[mid].timestamp(), candle_timeframe_))) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    };
    const std::size_t from = first_from([&](std::int64_t s) { return s >= start; });
    const std::size_t to = first_from([&](std::int64_t s) { return s > start; });
    model::OHLCVData c;
    const Trade* latest = nullptr;
    visit_in_time_order(from, to, [&](const Trade& t) {
        if (!is_candle_trade(t)) return;
        if (!latest) charts::open_candle(c, start, t.price);
        charts::add_to_candle(c, t.price, t.sol_amount);
        latest = &t;
    });
    if (latest) charts::close_candle(c, latest->price, score_of(latest->score));
    const auto at = std::lower_bound(candles_.begin(), candles_.end(), start * 1000,
                                     [](const model::OHLCVData& k, std::int64_t time) { return k.timestamp < time; });
    const bool held = at != candles_.end() && at->timestamp == start * 1000;
    if (!latest) {
        if (held) candles_.erase(at);
    } else if (held) {
        *at = c;
    } else {
        candles_.insert(at, c);
    }
}

void TradeWindow::read_rows(TradeRows& out) const {
    std::lock_guard lock(mutex_);
    read_rows_locked(out);
    out.candles_known = false;
}

void TradeWindow::read_rows(TradeRows& out, std::uint64_t candle_timeframe) const {
    std::lock_guard lock(mutex_);
    read_rows_locked(out);
    out.candles_known = false;
    if (candle_timeframe == 0) return;
    if (candle_timeframe_ == candle_timeframe && sparse_reads_left_ > 0) {
        --sparse_reads_left_;
        return;
    }
    if (!candles_current_ || candle_timeframe_ != candle_timeframe) {
        candle_timeframe_ = candle_timeframe;
        rebuild_candles();
        // A sparse token's candles (fewer than four trades each) would cost
        // about as much memory as its trades: the rebuild builds them, and
        // the window looks again only after a while.
        candles_current_ = candles_.size() * 4 <= trades_.size();
        if (!candles_current_) sparse_reads_left_ = 64;
    }
    if (!candles_current_) {
        candles_.clear();
        candles_.shrink_to_fit();
        return;
    }
    out.candles.assign(candles_.begin(), candles_.end());
    out.candle_timeframe = candle_timeframe;
    out.candles_known = true;
}

void TradeWindow::read_rows_locked(TradeRows& out) const {
    thread_local std::vector<std::uint32_t> ids;
    std::uint8_t flags_of_kind[kKindsNamed] = {};
    out.set_kind_count(kinds_.size());
    for (std::uint32_t k = 0; k < kinds_.size(); ++k) {
        out.set_kind(k, kinds_[k]);
        flags_of_kind[k] = kind_flags(kinds_[k]);
    }
    const std::size_t n = trades_.size();
    out.rows.resize(n);
    ids.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Trade& t = trades_[n - 1 - i];
        const bool scored = !std::isnan(t.score);
        out.rows[i] = TradeRow{.timestamp_ms = t.timestamp(),
                               .token_amount = t.token_amount,
                               .sol_amount = t.sol_amount,
                               .price = t.price,
                               .score = scored ? t.score : 0.0,
                               .kind = t.kind(),
                               .flags = flags_of_kind[t.kind()],
                               .has_score = scored};
        ids[i] = t.trader();
    }
    number_traders(ids, static_cast<std::uint32_t>(texts_.count()), out.traders);
    out.clear_texts();
    for (std::uint32_t i = 0, next = 0; i < n && next < out.traders.count; ++i) {
        if (out.traders.of_trade[i] != next) continue;
        out.add_trader_text(texts_.at(ids[i]));
        ++next;
    }
    if (!tally_current_) {
        tally_.clear();
        for (std::size_t i = 0; i < n; ++i) tally_.append(tally_trade(trades_[i]));
        tally_current_ = true;
    }
    out.set_figures(tally_);
    const Curve newest = curves_.empty() ? Curve{0.0, 0.0, 0.0} : curves_.front();
    out.newest_v_tokens_in_bonding_curve = newest.v_tokens_in_bonding_curve;
    out.newest_v_sol_in_bonding_curve = newest.v_sol_in_bonding_curve;
    out.newest_market_cap_sol = newest.market_cap_sol;
}

std::size_t TradeWindow::memory_bytes() const {
    std::lock_guard lock(mutex_);
    std::size_t kinds = kinds_.capacity() * sizeof(std::string);
    for (const std::string& kind : kinds_) kinds += kind.capacity() > 15 ? kind.capacity() + 1 : 0;
    return sizeof(*this) + trades_.capacity() * sizeof(Trade) + curves_.capacity() * sizeof(Curve) +
           texts_.memory_bytes() + kinds + kind_flags_.capacity() + pending_.capacity() * sizeof(Incoming) +
           tally_.heap_bytes() + candles_.size() * sizeof(model::OHLCVData);
}

}  // namespace vexarin::cache
