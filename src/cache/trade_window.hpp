// A token's window: its newest stored trades exactly as the token rebuild
// reads them from the store (the same count, the same order, ties included),
// kept in memory so that the rebuild needs no read.
//
// A trade is a 48-byte record of the columns the rebuild reads: its time,
// trader and kind share one word (the trader and kind texts are kept once per
// window), a missing score is a NaN (the store never holds a NaN score), the
// bonding-curve figures are kept for the newest few trades only (the rebuild
// reads them of the newest). The signature is kept as its first four bytes
// (the store's tie order) and a 32-bit hash (to spot a stored trade that
// replaces an earlier one). Where the window can no longer say exactly what
// the store holds (a replaced trade moving out of a full window, two equal
// times with equal signature beginnings, a time, trader or kind beyond what a
// record can name), it says so through valid() and its owner reads it again.
//
// Every member may be called from any thread; each takes the window's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/trade_rows.hpp"
#include "cache/trade_tally.hpp"
#include "cache/trader_numbers.hpp"
#include "database/trade_windows.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

class TradeWindow {
public:
    explicit TradeWindow(std::size_t limit);
    TradeWindow(const TradeWindow&) = delete;
    TradeWindow& operator=(const TradeWindow&) = delete;

    // The store's rows, newest first, as read for this window; while a read
    // runs, add() keeps what the feed stores meanwhile.
    void add_stored(const database::StoredTradeView& trade);
    // Ends the read: the trades added meanwhile take their places.
    void finish_load();
    bool loaded() const;

    // A trade as the feed just stored it (replacing a stored trade with the
    // same signature, as the store does).
    void add(const model::RawTransaction& trade);

    // The score written into the stored trade with this signature.
    void set_score(std::string_view signature, double score);

    // False once the window cannot mirror the store exactly.
    bool valid() const;

    // Changes with every trade or score the window is told of, and every row
    // of its read: no two states of any window share a value. While the
    // window is loaded, valid and of the current generation, an equal value
    // means the token's stored trades are still the ones read under it.
    std::uint64_t version() const;

    // The trades newest first, as the store's reader gives them in the
    // columns the rebuild reads (signature, mint, pool and the display texts
    // stay empty; the bonding-curve figures and market cap are those of the
    // store for the newest trade, 0 further back). `out` is resized; its
    // strings keep their buffers. With `traders`, also each trade's trader
    // numbered as number_traders() numbers the list, from the window's own
    // texts (no text is hashed or compared).
    void copy_newest_first(std::vector<model::RawTransaction>& out, TraderNumbers* traders = nullptr) const;
    // The same trades as compact rows, straight from the records: no
    // per-trade text; the traders numbered as above, each distinct trader's
    // and kind's text copied once; with them the window's tally of the
    // trades (trade_tally.hpp), kept up to date as the newest trade comes in
    // and the oldest leaves (any other change has it counted again here).
    // `out` is overwritten; its buffers are reused.
    void read_rows(TradeRows& out) const;
    // The same, with the candles of `candle_timeframe` seconds (0: none) as
    // the chart's candle builder makes them of these trades, when the window
    // keeps them: a busy token's, several trades to a candle, kept up to date
    // as trades come and go (a sparse token's are left to the rebuild).
    void read_rows(TradeRows& out, std::uint64_t candle_timeframe) const;

    std::size_t size() const;
    std::size_t limit() const { return limit_; }
    // Bytes held, roughly: the records, the texts and the tally.
    std::size_t memory_bytes() const;

private:
    // Time, trader and kind in one word: the time (Unix ms, within ±2^43)
    // above kTimeShift bits, the trader's text id in the 16 bits above the
    // kind's 4.
    static constexpr int kKindBits = 4;
    static constexpr int kTraderBits = 16;
    static constexpr int kTimeShift = kKindBits + kTraderBits;
    static constexpr std::uint32_t kKindsNamed = 1u << kKindBits;
    static constexpr std::uint32_t kTradersNamed = (1u << kTraderBits) - 1;  // the texts' slots hold id + 1
    struct Trade {
        std::int64_t stamp;
        double token_amount;
        double sol_amount;
        double price;
        double score;                  // NaN: none
        std::uint32_t signature_head;  // the first 4 bytes, big-endian, zero-padded
        std::uint32_t signature_hash;

        std::int64_t timestamp() const { return stamp >> kTimeShift; }
        std::uint32_t trader() const { return static_cast<std::uint32_t>(stamp >> kKindBits) & kTradersNamed; }
        std::uint32_t kind() const { return static_cast<std::uint32_t>(stamp) & (kKindsNamed - 1); }
    };
    static_assert(sizeof(Trade) == 48);
    // The bonding curve and market cap: the rebuild reads them of the newest
    // trade only, so only the newest few keep them.
    struct Curve {
        double v_tokens_in_bonding_curve;
        double v_sol_in_bonding_curve;
        double market_cap_sol;
    };
    static constexpr std::size_t kCurvesKept = 8;
    struct Incoming {
        Trade trade;
        Curve curve;
        bool score_only = false;  // a score write: only trade.score counts
    };

    // The trades, oldest first, in one block used as a ring: no per-node
    // overhead. Added to at both ends; an insert or erase inside moves the
    // newer records (those are the ones the feed replaces or follows).
    class Records {
    public:
        // Never more room than `bound` records, once past it.
        explicit Records(std::size_t bound) : bound_(bound) {}
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        std::size_t capacity() const { return slots_.size(); }
        Trade& operator[](std::size_t i) { return slots_[wrap(head_ + i)]; }
        const Trade& operator[](std::size_t i) const { return slots_[wrap(head_ + i)]; }
        const Trade& front() const { return (*this)[0]; }
        const Trade& back() const { return (*this)[size_ - 1]; }
        // Grows twofold: a window is read whole at once.
        void push_front(const Trade& t);
        // Grows by a sixteenth: the feed adds one trade at a time.
        void insert(std::size_t at, const Trade& t);
        void erase(std::size_t at);
        // Room for one record more than held (never past the bound).
        void shrink_to_fit();

    private:
        std::size_t wrap(std::size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }
        void regrow(std::size_t capacity);
        std::vector<Trade> slots_;
        std::size_t bound_;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

    // Trader texts kept once, looked up by content; ids below kTradersNamed.
    class Texts {
    public:
        std::uint32_t intern(std::string_view text);
        std::string_view at(std::uint32_t id) const;
        std::size_t count() const { return spans_.size(); }
        std::size_t memory_bytes() const;

    private:
        struct Span {
            std::uint32_t offset;
            std::uint32_t length;
        };
        void grow_slots();
        std::vector<char> arena_;  // a vector: reserve() takes exactly what it is asked for
        std::vector<Span> spans_;
        std::vector<std::uint16_t> slots_;  // id + 1, 0 = empty; size a power of two, at most half full
    };

    Incoming make(std::string_view signature, std::string_view trader, std::string_view kind, double token_amount,
                  double sol_amount, double v_tokens, double v_sol, double price, double market_cap_sol,
                  std::int64_t timestamp, std::optional<double> score);
    void apply(const Incoming& incoming);
    void apply_score(const Incoming& incoming);
    // The position of the trade with this signature's hash and head, or size().
    std::size_t find(const Trade& signature_of) const;
    std::uint32_t kind_id(std::string_view kind);
    void insert_ordered(const Incoming& incoming);
    void erase_at(std::size_t at);
    void trim();
    void compact_texts();
    TallyTrade tally_trade(const Trade& t) const;
    void read_rows_locked(TradeRows& out) const;
    bool is_candle_trade(const Trade& t) const;
    // Records [from, to) in the candle builder's order: by time, equal times
    // as the store lists them (newest first).
    template <class Visit>
    void visit_in_time_order(std::size_t from, std::size_t to, Visit visit) const;
    void rebuild_candles() const;
    // Builds again the candle of the interval starting at `start` (seconds).
    void recompute_candle(std::int64_t start) const;

    const std::size_t limit_;
    mutable std::mutex mutex_;
    Records trades_{limit_ + 1};        // oldest first: the store's order backwards
    std::vector<Curve> curves_;         // of the newest trades, newest first; room for one more than kept
    Texts texts_;                       // the traders
    std::vector<std::string> kinds_;    // at most kKindsNamed
    std::vector<std::uint8_t> kind_flags_;  // of each kind
    mutable TradeTally tally_;          // of the records, while tally_current_
    mutable bool tally_current_ = false;
    mutable std::deque<model::OHLCVData> candles_;  // of candle_timeframe_, while candles_current_
    mutable std::uint64_t candle_timeframe_ = 0;
    mutable bool candles_current_ = false;
    mutable std::uint32_t sparse_reads_left_ = 0;  // reads that leave a sparse token's candles to the rebuild
    std::vector<Incoming> pending_;     // stored or scored while the read ran
    bool loaded_ = false;
    bool valid_ = true;
    std::uint64_t version_;
    bool truncated_ = false;            // the store holds older trades than the window
};

}  // namespace vexarin::cache
