/*
 * Pairs a hash map of values with a list of pointers to the map's own keys in write order, while
 * each entry keeps its place in that list. Both change together under the mutex. The pointers stay
 * valid because unordered_map does not move its elements on rehash.
 */
#include "cache/expiring_value_cache.hpp"

#include <iterator>

namespace vexarin::cache {

ExpiringValueCache::ExpiringValueCache(std::size_t capacity, core::Clock::duration time_to_live, core::Clock& clock)
    : capacity_(capacity), time_to_live_(time_to_live), clock_(clock) {}

// The list must not be empty, and the caller must hold the lock.
void ExpiringValueCache::drop_oldest() {
    const std::string* oldest = order_.front();
    order_.pop_front();
    entries_.erase(*oldest);
}

void ExpiringValueCache::drop_expired(core::Clock::time_point now) {
    // Every entry lives equally long, so write order is expiry order.
    while (!order_.empty() && entries_.find(*order_.front())->second.expires <= now) drop_oldest();
}

std::optional<double> ExpiringValueCache::get(const std::string& key) {
    const auto now = clock_.now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (it->second.expires <= now) {
        order_.erase(it->second.position);
        entries_.erase(it);
        return std::nullopt;
    }
    return it->second.value;
}

void ExpiringValueCache::set(const std::string& key, double value) {
    const auto now = clock_.now();
    const auto expires = clock_.deadline_after(time_to_live_);
    std::lock_guard lock(mutex_);
    drop_expired(now);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        it->second.value = value;
        it->second.expires = expires;
        // splice moves the node itself, so the stored position stays valid.
        order_.splice(order_.end(), order_, it->second.position);
        return;
    }
    // Also keeps drop_oldest() from running on an empty list.
    if (capacity_ == 0) return;
    if (entries_.size() >= capacity_) drop_oldest();
    // The position is filled in afterwards, because the list needs the address of the key inside
    // the map.
    auto [inserted, fresh] = entries_.emplace(key, Entry{value, expires, {}});
    (void)fresh;
    order_.push_back(&inserted->first);
    inserted->second.position = std::prev(order_.end());
}

std::size_t ExpiringValueCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace vexarin::cache
