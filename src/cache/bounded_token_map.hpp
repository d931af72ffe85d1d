// A concurrent map from mint to LiveTokenData with two bounds: the number of
// entries and the bytes they hold. The storage behind the token cache.
//
// The keys are spread over shards, each behind its own short lock that is
// held only to copy a record in or out; no lock is ever held across a wait.
// Room is made by one rule: the entry written least recently in the written
// key's shard goes first (another shard's when that one holds nothing else).
//
// - Entries: when a new key would push the map past `max_entries`, one entry
//   goes, so the map never holds more than that once a write has returned.
// - Bytes: each write measures its entry (the record and the token's state
//   kept elsewhere, through the map's measure), so the total follows every
//   token as it is written; while the total is over `max_bytes` and the map
//   holds more than `min_entries`, entries go by the same rule, never the
//   key just written.
//
// Evictions are told to the listener (if any) after the locks are released.
// A score index (if any) follows every entry: it is written under the shard's
// lock wherever an entry is stored or dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/live_token_data.hpp"

namespace vexarin::cache {

class TokenScoreIndex;

class BoundedTokenMap {
public:
    static constexpr std::size_t kDefaultShards = 64;

    using EvictionListener = std::function<void(const std::string& key)>;
    // The bytes an entry stands for: called before the write takes any lock.
    using Measure = std::function<std::size_t(const std::string& key, const model::LiveTokenData& record)>;

    struct Limits {
        std::size_t max_entries = std::numeric_limits<std::size_t>::max();
        std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
        // The byte bound never takes the map below this many entries.
        std::size_t min_entries = 0;
    };

    // Bounded by entries only.
    explicit BoundedTokenMap(std::size_t capacity, std::size_t shards = kDefaultShards,
                             EvictionListener on_evict = {});
    BoundedTokenMap(Limits limits, Measure measure, std::size_t shards = kDefaultShards,
                    EvictionListener on_evict = {}, TokenScoreIndex* index = nullptr);
    BoundedTokenMap(const BoundedTokenMap&) = delete;
    BoundedTokenMap& operator=(const BoundedTokenMap&) = delete;

    // A copy of the record, or nothing.
    std::optional<model::LiveTokenData> get(const std::string& key) const;

    // Replaces the key's record, or adds it; then makes room as above.
    void put(const std::string& key, model::LiveTokenData record);

    // True when the key had an entry.
    bool erase(const std::string& key);

    // Drops every entry, shard by shard.
    void clear();

    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    std::size_t capacity() const { return limits_.max_entries; }
    const Limits& limits() const { return limits_; }
    // The measured bytes of the entries held, as of their last writes.
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }
    // Entries dropped to stay within the bounds since construction.
    std::size_t evictions() const { return evictions_.load(std::memory_order_relaxed); }

private:
    struct Shard {
        using AgeList = std::list<const std::string*>;  // oldest write first; points at the map's keys
        struct Entry {
            model::LiveTokenData record;
            AgeList::iterator age;
            std::size_t bytes = 0;
        };
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, Entry> entries;
        AgeList by_age;
    };

    Shard& shard_for(const std::string& key) const;
    // Drops the shard's least recently written entry (never `spared`), its
    // key into `evicted`; the caller holds its lock.
    bool evict_oldest(Shard& shard, std::vector<std::string>& evicted, const std::string* spared = nullptr);
    // Drops one entry from another shard than `own`, locking one shard at a
    // time; from `own` only when all others are empty and `needed` still holds.
    bool evict_elsewhere(Shard* own, std::vector<std::string>& evicted, const std::string* spared,
                         const std::function<bool()>& needed);
    bool over_bytes() const;
    // Evicts until the bytes fit (or the map is at its fewest entries).
    void fit_bytes(Shard& own, const std::string& written, std::vector<std::string>& evicted);
    void tell_evicted(const std::vector<std::string>& evicted) const;

    Limits limits_;
    Measure measure_;
    EvictionListener on_evict_;
    TokenScoreIndex* index_ = nullptr;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::size_t> evictions_{0};
};

}  // namespace vexarin::cache
