/*
 * Stores each record in the one shard its key hashes to, where a hash map holds the entry and a
 * list orders the keys by last write. The totals for entries and bytes are atomics shared by all
 * shards, so whether room is needed is decided for the whole map, while what goes is decided shard
 * by shard. A write stores its record under its own shard's lock, releases it, evicts further if a
 * bound is still exceeded, and calls the listener last.
 */
#include "cache/bounded_token_map.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "cache/score_index.hpp"

namespace vexarin::cache {

BoundedTokenMap::BoundedTokenMap(std::size_t capacity, std::size_t shards, EvictionListener on_evict)
    : BoundedTokenMap(Limits{.max_entries = capacity}, Measure{}, shards, std::move(on_evict)) {}

// The index is held as a bare pointer and used by each write and removal, so it must outlive them.
BoundedTokenMap::BoundedTokenMap(Limits limits, Measure measure, std::size_t shards, EvictionListener on_evict,
                                 TokenScoreIndex* index)
    : limits_(limits), measure_(std::move(measure)), on_evict_(std::move(on_evict)), index_(index) {
    // Zero shards becomes one, because shard_for divides by the number of shards.
    const std::size_t count = std::max<std::size_t>(1, shards);
    shards_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<Shard>());
}

BoundedTokenMap::Shard& BoundedTokenMap::shard_for(const std::string& key) const {
    // The shard's own buckets take the same hash modulo a prime; folding the
    // high bits in keeps the shard choice from lining up with the buckets.
    const std::size_t h = std::hash<std::string>{}(key);
    // The shift binds before the xor: a hash of 131077 gives 1 ^ 131077 = 131076, so with 64
    // shards it picks shard 4, where the low bits alone would pick 5.
    return *shards_[(h >> 17 ^ h) % shards_.size()];
}

std::optional<model::LiveTokenData> BoundedTokenMap::get(const std::string& key) const {
    const Shard& shard = shard_for(key);
    // Readers share the lock, and a read leaves the entry's age alone: only writes keep a token
    // from being evicted.
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return std::nullopt;
    return it->second.record;
}

// The list points at key strings owned by the map, so the key is copied out, looked up and
// reported to the index before the entry is erased; after that the pointer dangles.
bool BoundedTokenMap::evict_oldest(Shard& shard, std::vector<std::string>& evicted, const std::string* spared) {
    if (shard.by_age.empty()) return false;
    const std::string* oldest = shard.by_age.front();
    if (spared != nullptr && *oldest == *spared) return false;
    shard.by_age.pop_front();
    if (on_evict_) evicted.push_back(*oldest);
    auto it = shard.entries.find(*oldest);
    bytes_.fetch_sub(it->second.bytes, std::memory_order_acq_rel);
    if (index_) index_->erased(it->first);
    shard.entries.erase(it);
    size_.fetch_sub(1, std::memory_order_acq_rel);
    evictions_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Shards are tried in their fixed order, so the victim is the oldest entry of the first one that
// is not empty, not the oldest of the whole map.
bool BoundedTokenMap::evict_elsewhere(Shard* own, std::vector<std::string>& evicted, const std::string* spared,
                                      const std::function<bool()>& needed) {
    for (auto& shard : shards_) {
        if (shard.get() == own) continue;
        std::unique_lock lock(shard->mutex);
        if (evict_oldest(*shard, evicted)) return true;
    }
    // Concurrent writers emptied every other shard meanwhile: room comes from
    // our own, where by now something older than the new entry may sit.
    std::unique_lock lock(own->mutex);
    return needed() && evict_oldest(*own, evicted, spared);
}

// With max_bytes 1000 and min_entries 2, two entries of 600 bytes stay although they total 1200; a
// third entry makes this true.
bool BoundedTokenMap::over_bytes() const {
    return bytes_.load(std::memory_order_acquire) > limits_.max_bytes &&
           size_.load(std::memory_order_acquire) > limits_.min_entries;
}

// Each pass drops one entry or returns. The bound is tested again under the lock, since another
// writer may have made room meanwhile.
void BoundedTokenMap::fit_bytes(Shard& own, const std::string& written, std::vector<std::string>& evicted) {
    while (over_bytes()) {
        bool dropped = false;
        {
            std::unique_lock lock(own.mutex);
            dropped = over_bytes() && evict_oldest(own, evicted, &written);
        }
        // Never two shard locks at once.
        if (!dropped && !evict_elsewhere(&own, evicted, &written, [this] { return over_bytes(); })) return;
    }
}

// Runs on the writing thread, so several writers can be in the listener at once, and a key it
// names may already have been stored again.
void BoundedTokenMap::tell_evicted(const std::vector<std::string>& evicted) const {
    if (!on_evict_) return;
    for (const auto& key : evicted) on_evict_(key);
}

void BoundedTokenMap::put(const std::string& key, model::LiveTokenData record) {
    // Measured outside every lock: the measure reads the token's state where
    // it is kept, under that place's own lock.
    const std::size_t bytes = measure_ ? measure_(key, record) : 0;
    Shard& shard = shard_for(key);
    bool evict_other = false;
    std::vector<std::string> evicted;
    {
        std::unique_lock lock(shard.mutex);
        auto it = shard.entries.find(key);
        if (it != shard.entries.end()) {
            it->second.record = std::move(record);
            // Adding before subtracting means a reader in between sees too high a total, not too
            // low: rewriting 300 bytes as 500 in a total of 1000 shows 1500, then 1200.
            bytes_.fetch_add(bytes, std::memory_order_acq_rel);
            bytes_.fetch_sub(std::exchange(it->second.bytes, bytes), std::memory_order_acq_rel);
            // Splicing moves the list node itself, so the iterator kept in the entry stays valid.
            shard.by_age.splice(shard.by_age.end(), shard.by_age, it->second.age);
            if (index_) index_->written(key, it->second.record);
        } else {
            // The new entry is counted before it exists, so concurrent writers
            // of new keys each see the others and each makes room for its own.
            if (size_.fetch_add(1, std::memory_order_acq_rel) >= limits_.max_entries) {
                // The test saw the count before this entry: with max_entries 3, a fourth key reads
                // 3 and evicts, while a third reads 2 and does not.
                if (!evict_oldest(shard, evicted)) evict_other = true;
            }
            auto [inserted, fresh] = shard.entries.emplace(key, Shard::Entry{std::move(record), {}, bytes});
            (void)fresh;
            bytes_.fetch_add(bytes, std::memory_order_acq_rel);
            // A rehash does not move the map's keys, so this pointer holds until the entry is
            // erased.
            shard.by_age.push_back(&inserted->first);
            inserted->second.age = std::prev(shard.by_age.end());
            if (index_) index_->written(key, inserted->second.record);
        }
    }
    // Never two shard locks at once: the other shard is locked after ours is released.
    if (evict_other) {
        // Nothing is spared here, so with max_entries 0 the entry just added is itself dropped.
        evict_elsewhere(&shard, evicted, nullptr,
                        [this] { return size_.load(std::memory_order_acquire) > limits_.max_entries; });
    }
    fit_bytes(shard, key, evicted);
    tell_evicted(evicted);
}

// A removal asked for by the caller is neither counted as an eviction nor told to the listener.
bool BoundedTokenMap::erase(const std::string& key) {
    Shard& shard = shard_for(key);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return false;
    shard.by_age.erase(it->second.age);
    bytes_.fetch_sub(it->second.bytes, std::memory_order_acq_rel);
    if (index_) index_->erased(key);
    shard.entries.erase(it);
    size_.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

// Shards are emptied one after another, so a concurrent write to a shard already passed survives.
// The listener is not told.
void BoundedTokenMap::clear() {
    for (auto& shard : shards_) {
        std::unique_lock lock(shard->mutex);
        const std::size_t dropped = shard->entries.size();
        std::uint64_t dropped_bytes = 0;
        for (const auto& [key, entry] : shard->entries) {
            dropped_bytes += entry.bytes;
            if (index_) index_->erased(key);
        }
        shard->by_age.clear();
        shard->entries.clear();
        size_.fetch_sub(dropped, std::memory_order_acq_rel);
        bytes_.fetch_sub(dropped_bytes, std::memory_order_acq_rel);
    }
}

}  // namespace vexarin::cache
