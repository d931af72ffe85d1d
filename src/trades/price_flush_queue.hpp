// The trading cache's queue of re-priced trades waiting to be written.
//
// Re-pricing pushes one entry per trade and price tick, and the ticks can
// come much faster than anything drains them. So the queue keeps one entry
// per trade (a newer push replaces the older figures in place, keeping the
// trade's place in line) and holds at most `capacity` trades: a new trade
// beyond that pushes the oldest waiting trade out. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "trades/cached_trade_figures.hpp"

namespace vexarin::trades {

class PriceFlushQueue {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 1024;

    explicit PriceFlushQueue(std::size_t capacity = DEFAULT_CAPACITY);

    void push(PriceFlushEntry entry);
    // Everything waiting, oldest trade first; the queue is then empty.
    std::vector<PriceFlushEntry> drain();

    std::size_t size() const;
    // Trades pushed out at capacity so far.
    std::uint64_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::deque<PriceFlushEntry> entries_;
    std::unordered_map<std::string, std::size_t> position_;  // trade id -> index + offset_
    std::size_t offset_ = 0;                                 // entries popped from the front so far
    std::uint64_t dropped_ = 0;
};

}  // namespace vexarin::trades
