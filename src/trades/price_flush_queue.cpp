/*
 * Keeps the waiting entries in a deque and finds them by trade id through running positions that
 * stay valid when the front is popped, so neither a replacement nor an eviction has to renumber
 * the map.
 */
#include "trades/price_flush_queue.hpp"

#include <algorithm>
#include <utility>

namespace vexarin::trades {

// At least 1, since push at capacity 0 would read the front of an empty deque.
PriceFlushQueue::PriceFlushQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void PriceFlushQueue::push(PriceFlushEntry entry) {
    std::lock_guard lock(mutex_);
    if (auto it = position_.find(entry.trade_id); it != position_.end()) {
        entries_[it->second - offset_] = std::move(entry);
        return;
    }
    if (entries_.size() >= capacity_) {
        // The map entry goes first, because its key is read from the entry about to be popped.
        position_.erase(entries_.front().trade_id);
        entries_.pop_front();
        ++offset_;
        ++dropped_;
    }
    // With capacity 2, pushing A, B, C evicts A: offset_ is 1, C gets position 2, and B at
    // position 1 is now index 0. The id must be copied here before the entry is moved away.
    position_.emplace(entry.trade_id, offset_ + entries_.size());
    entries_.push_back(std::move(entry));
}

std::vector<PriceFlushEntry> PriceFlushQueue::drain() {
    std::lock_guard lock(mutex_);
    std::vector<PriceFlushEntry> out(std::make_move_iterator(entries_.begin()),
                                     std::make_move_iterator(entries_.end()));
    entries_.clear();
    position_.clear();
    // Positions restart from 0 only because the map was cleared too; dropped_ keeps counting
    // across drains.
    offset_ = 0;
    return out;
}

std::size_t PriceFlushQueue::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t PriceFlushQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace vexarin::trades
