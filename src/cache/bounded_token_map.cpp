#include "cache/bounded_token_map.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

namespace vexarin::cache {

BoundedTokenMap::BoundedTokenMap(std::size_t capacity, std::size_t shards, EvictionListener on_evict)
    : capacity_(capacity), on_evict_(std::move(on_evict)) {
    const std::size_t count = std::max<std::size_t>(1, shards);
    shards_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<Shard>());
}

BoundedTokenMap::Shard& BoundedTokenMap::shard_for(const std::string& key) const {
    // The shard's own buckets take the same hash modulo a prime; folding the
    // high bits in keeps the shard choice from lining up with the buckets.
    const std::size_t h = std::hash<std::string>{}(key);
    return *shards_[(h >> 17 ^ h) % shards_.size()];
}

std::optional<model::LiveTokenData> BoundedTokenMap::get(const std::string& key) const {
    const Shard& shard = shard_for(key);
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return std::nullopt;
    return it->second.record;
}

bool BoundedTokenMap::evict_oldest(Shard& shard, std::string& evicted) {
    if (shard.by_age.empty()) return false;
    const std::string* oldest = shard.by_age.front();
    shard.by_age.pop_front();
    if (on_evict_) evicted = *oldest;
    shard.entries.erase(*oldest);
    size_.fetch_sub(1, std::memory_order_acq_rel);
    evictions_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void BoundedTokenMap::evict_elsewhere(Shard* own, std::string& evicted) {
    for (auto& shard : shards_) {
        if (shard.get() == own) continue;
        std::unique_lock lock(shard->mutex);
        if (evict_oldest(*shard, evicted)) return;
    }
    // Concurrent writers emptied every other shard meanwhile: room comes from
    // our own, where by now something older than the new entry may sit.
    std::unique_lock lock(own->mutex);
    if (size_.load(std::memory_order_acquire) > capacity_) evict_oldest(*own, evicted);
}

void BoundedTokenMap::tell_evicted(const std::string& evicted) const {
    if (on_evict_ && !evicted.empty()) on_evict_(evicted);
}

void BoundedTokenMap::put(const std::string& key, model::LiveTokenData record) {
    Shard& shard = shard_for(key);
    bool evict_other = false;
    std::string evicted;
    {
        std::unique_lock lock(shard.mutex);
        auto it = shard.entries.find(key);
        if (it != shard.entries.end()) {
            it->second.record = std::move(record);
            shard.by_age.splice(shard.by_age.end(), shard.by_age, it->second.age);
            return;
        }
        // The new entry is counted before it exists, so concurrent writers of
        // new keys each see the others and each makes room for its own.
        if (size_.fetch_add(1, std::memory_order_acq_rel) >= capacity_) {
            if (!evict_oldest(shard, evicted)) evict_other = true;
        }
        auto [inserted, fresh] = shard.entries.emplace(key, Shard::Entry{std::move(record), {}});
        (void)fresh;
        shard.by_age.push_back(&inserted->first);
        inserted->second.age = std::prev(shard.by_age.end());
    }
    // Never two shard locks at once: the other shard is locked after ours is released.
    if (evict_other) evict_elsewhere(&shard, evicted);
    tell_evicted(evicted);
}

bool BoundedTokenMap::erase(const std::string& key) {
    Shard& shard = shard_for(key);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return false;
    shard.by_age.erase(it->second.age);
    shard.entries.erase(it);
    size_.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

void BoundedTokenMap::clear() {
    for (auto& shard : shards_) {
        std::unique_lock lock(shard->mutex);
        const std::size_t dropped = shard->entries.size();
        shard->by_age.clear();
        shard->entries.clear();
        size_.fetch_sub(dropped, std::memory_order_acq_rel);
    }
}

}  // namespace vexarin::cache
