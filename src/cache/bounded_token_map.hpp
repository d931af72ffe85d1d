// A concurrent map from mint to LiveTokenData with a bound on the number of
// entries: the storage behind the token cache.
//
// The keys are spread over shards, each behind its own short lock that is
// held only to copy a record in or out; no lock is ever held across a wait.
// When a new key would push the map past its capacity, the entry written
// least recently in the new key's shard is dropped first (another shard's
// when that one is empty), so the map never holds more than `capacity`
// entries once a write has returned. An eviction is told to the listener (if
// any) after the locks are released.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/live_token_data.hpp"

namespace vexarin::cache {

class BoundedTokenMap {
public:
    static constexpr std::size_t kDefaultShards = 64;

    using EvictionListener = std::function<void(const std::string& key)>;

    explicit BoundedTokenMap(std::size_t capacity, std::size_t shards = kDefaultShards,
                             EvictionListener on_evict = {});
    BoundedTokenMap(const BoundedTokenMap&) = delete;
    BoundedTokenMap& operator=(const BoundedTokenMap&) = delete;

    // A copy of the record, or nothing.
    std::optional<model::LiveTokenData> get(const std::string& key) const;

    // Replaces the key's record, or adds it (evicting one entry when full).
    void put(const std::string& key, model::LiveTokenData record);

    // True when the key had an entry.
    bool erase(const std::string& key);

    // Drops every entry, shard by shard.
    void clear();

    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    std::size_t capacity() const { return capacity_; }
    // Entries dropped to stay within the capacity since construction.
    std::size_t evictions() const { return evictions_.load(std::memory_order_relaxed); }

private:
    struct Shard {
        using AgeList = std::list<const std::string*>;  // oldest write first; points at the map's keys
        struct Entry {
            model::LiveTokenData record;
            AgeList::iterator age;
        };
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, Entry> entries;
        AgeList by_age;
    };

    Shard& shard_for(const std::string& key) const;
    // Drops the shard's least recently written entry, its key into
    // `evicted`; the caller holds its lock.
    bool evict_oldest(Shard& shard, std::string& evicted);
    // Drops one entry from another shard than `own`, locking one shard at a
    // time; from `own` only when all others are empty.
    void evict_elsewhere(Shard* own, std::string& evicted);
    void tell_evicted(const std::string& evicted) const;

    std::size_t capacity_;
    EvictionListener on_evict_;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::size_t> evictions_{0};
};

}  // namespace vexarin::cache
