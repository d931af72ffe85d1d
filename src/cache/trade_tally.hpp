// The figures of a token's trades that a rebuild would otherwise sum over
// every trade it reads, kept up to date one trade at a time: as the feed's
// newest trade joins a window and its oldest leaves, each figure changes in
// constant time (a table lookup at most), so a rebuild reads them instead of
// walking thousands of trades.
//
// The same tally is built from a list read from the store (trades fed from
// the oldest to the newest), so both ways give the same figures bit for bit:
// every sum is an ExactSum (rounded once, whatever was added or taken out
// before), every other figure a count or a maximum of such sums.
//
// A trader is any number below 2^32 that tells traders apart (a window's
// interned texts, a list's first-sight numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cache/exact_sum.hpp"
#include "indicators/scam_detection.hpp"

namespace vexarin::cache {

struct TallyTrade {
    std::int64_t timestamp_ms = 0;
    std::uint32_t trader = 0;
    std::uint8_t flags = 0;  // KindFlag bits
    double token_amount = 0.0;
    double sol_amount = 0.0;
    double price = 0.0;
};

// What the stages read, as sums over every trade (each rounded once).
struct TallyFigures {
    std::size_t trades = 0;
    double sol_total = 0.0;        // every trade
    double sol_any_buy = 0.0;      // "buy" in any ASCII case
    double sol_not_any_buy = 0.0;  // every other trade
    double sol_exact_buy = 0.0;    // exactly "buy"
    double sol_exact_sell = 0.0;   // exactly "sell"
    double price_sum = 0.0;
    std::int32_t any_buy_count = 0;
    std::int32_t any_sell_count = 0;
    std::size_t unique_traders = 0;
    std::size_t active_traders = 0;   // 4 or more trades
    std::size_t heavy_traders = 0;    // 8 or more trades
    std::size_t repeated_trades = 0;  // trades in a (trader, four-decimal SOL amount) group of 3 or more
    double largest_trader_volume = 0.0;  // the largest trader's SOL (never below 0)
    // What the scam analysis counts (trade_tally.cpp names the settings);
    // its wash pairs only hold while no wallet traded twice at one time
    // (the analysis orders such trades as the list does, not as they came).
    indicators::ScamCounts scam;
    bool scam_counts_hold = true;
};

// The scam analysis as the score stage runs it.
indicators::ScamDetector score_scam_detector();

class TradeTally {
public:
    // The newest trade, after every trade already added.
    void append(const TallyTrade& trade);
    // The oldest trade still counted (the one appended longest ago).
    void pop_oldest(const TallyTrade& trade);
    void clear();

    TallyFigures figures() const;
    // Every trader's token balance that is above 0, in no set order: buys
    // add, sells take away, a creation sets it, from the oldest trade to the
    // newest (kinds compared in any ASCII case).
    void positive_balances(std::vector<double>& out) const;

    // Bytes held beside the object itself.
    std::size_t heap_bytes() const;

private:
    static constexpr std::uint64_t kNoCreate = UINT64_MAX;
    struct Trader {
        std::uint32_t trades = 0;
        std::uint64_t last_create = kNoCreate;  // the sequence number of its newest creation still counted
        ExactSum volume;
        ExactSum balance;
        double volume_value = 0.0;   // volume, rounded
        double balance_value = 0.0;  // balance, rounded
        // Its newest trade, which the next one may make a wash pair with.
        std::uint64_t last = kNoCreate;  // sequence number, or none
        std::int64_t last_time = 0;
        double last_tokens = 0.0;
        std::uint8_t last_flags = 0;
        std::uint32_t wash_pairs = 0;
    };
    // Per trade, oldest first: how it stands to its trader's next trade.
    enum Link : std::uint8_t { kPairedWithNext = 1, kSameTimeAsNext = 2 };

    // Key (never 0) → count, open addressing; a key leaves at count 0.
    class CountTable {
    public:
        // The key's count after the change.
        std::uint32_t change(std::uint64_t key, bool up);
        void clear();
        std::size_t memory_bytes() const;

    private:
        std::size_t slot_of(std::uint64_t key) const;
        void grow();
        void erase_slot(std::size_t slot);
        std::vector<std::uint64_t> keys_;  // 0: empty
        std::vector<std::uint32_t> counts_;
        std::size_t size_ = 0;
    };
    using WideKey = std::pair<std::uint32_t, std::pair<std::int64_t, std::uint8_t>>;

    Trader& trader(std::uint32_t id);
    void change_trades(Trader& t, bool up);
    void set_volume(Trader& t, double sol_amount, bool up);
    static void apply_balance(Trader& t, const TallyTrade& trade, bool up);
    // The count of the trader's trades of this SOL amount after the change.
    std::uint32_t change_pattern(std::uint32_t trader, double sol_amount, bool up);
    void change_identical(double token_amount, bool up);
    void change_spike(double sol_amount, bool up);

    std::vector<Trader> traders_;
    CountTable patterns_;
    std::map<WideKey, std::uint32_t> wide_patterns_;  // keys that do not pack into a word
    std::deque<std::uint8_t> links_;
    std::size_t wash_pairs_ = 0;
    std::size_t same_time_pairs_ = 0;
    CountTable identical_;                    // rounded token amount → trades
    std::vector<std::uint32_t> with_count_;   // [c]: rounded amounts traded c times
    std::size_t identical_highest_ = 0;
    std::size_t identical_patterns_ = 0;
    std::size_t identical_nan_ = 0;
    std::multiset<double> spikes_;
    std::uint64_t appended_ = 0;  // sequence number of the next trade
    std::uint64_t popped_ = 0;    // sequence number of the oldest trade counted
    ExactSum sol_total_, sol_any_buy_, sol_not_any_buy_, sol_exact_buy_, sol_exact_sell_, price_sum_;
    std::int32_t any_buy_count_ = 0;
    std::int32_t any_sell_count_ = 0;
    std::size_t unique_traders_ = 0;
    std::size_t active_traders_ = 0;
    std::size_t heavy_traders_ = 0;
    std::size_t repeated_trades_ = 0;
};

}  // namespace vexarin::cache
