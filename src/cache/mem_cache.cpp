// The process-wide token cache and its list of mints, and the operations on
// them that never wait: each takes one short lock at a time.
#include "cache/mem_cache.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/memory_limit.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/bounded_token_map.hpp"
#include "cache/expiring_value_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "cache/score_index.hpp"
#include "core/process_state.hpp"
#include "cache/token_memory.hpp"
#include "cache/trade_window_registry.hpp"

namespace vexarin::cache {
namespace {

constexpr std::size_t kTradeMaxChangeCapacity = 1'000;
constexpr std::chrono::seconds kTradeMaxChangeLifetime{3'600};

// The scan's view of the cache: each record's score and whether its mint is
// listed, written by the cache and by ACTIVE_KEYS under their own locks.
TokenScoreIndex& score_index() { return core::state<TokenScoreIndex>(); }

// A token's trade window leaves the memory with its cached record.
BoundedTokenMap& radar_cache_mem() {
    struct Cell {
        BoundedTokenMap cache{BoundedTokenMap::Limits{.max_entries = token_cache_capacity(),
                                                      .max_bytes = token_cache_byte_budget(),
                                                      .min_entries = kTokenCacheMinimum},
                              cached_token_bytes, BoundedTokenMap::kDefaultShards,
                              [](const std::string& mint) { trade_windows().drop(mint); }, &score_index()};
    };
    return core::state<Cell>().cache;
}

// ACTIVE_KEYS. Its lock is only ever taken after the cache operation of the
// same call has finished, never the other way round; the score index's lock
// is taken inside it.
class ActiveKeys {
public:
    void add(const std::string& mint) {
        std::lock_guard lock(mutex_);
        mints_.insert(mint);
        score_index().listed(mint);
    }
    void remove(const std::string& mint) {
        std::lock_guard lock(mutex_);
        mints_.erase(mint);
        score_index().unlisted(mint);
    }
    void clear() {
        std::unordered_set<std::string> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(mints_);
            score_index().list_cleared();
        }
        // the old set is freed outside the lock
    }
    std::vector<std::string> copy() const {
        std::lock_guard lock(mutex_);
        return {mints_.begin(), mints_.end()};
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return mints_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> mints_;
};

ActiveKeys& active_keys() { return core::state<ActiveKeys>(); }

ExpiringValueCache& trade_max_change_cache() {
    struct Cell {
        ExpiringValueCache cache{kTradeMaxChangeCapacity, kTradeMaxChangeLifetime};
    };
    return core::state<Cell>().cache;
}

}  // namespace

std::uint64_t token_cache_byte_budget_for(std::uint64_t usable_memory) { return usable_memory / 4; }

std::uint64_t token_cache_byte_budget() {
    static const std::uint64_t budget = [] {
        const auto usable = core::usable_memory();
        return usable ? token_cache_byte_budget_for(*usable) : std::numeric_limits<std::uint64_t>::max();
    }();
    return budget;
}

std::size_t token_cache_capacity() { return kTokenCacheCapacity; }

std::uint64_t token_cache_bytes() { return radar_cache_mem().bytes(); }

std::atomic<bool>& mem_scan_in_progress() {
    struct Cell {
        std::atomic<bool> in_progress{false};
    };
    return core::state<Cell>().in_progress;
}

std::optional<model::LiveTokenData> get_cached_token_mem(const std::string& mint) {
    return radar_cache_mem().get(mint);
}

namespace {

std::vector<CachedTokenScore> ranked_scores(std::optional<double> floor) {
    // Records cached without being listed (a token computed on demand) stay
    // out, as in every listing.
    std::vector<IndexedScore> indexed = score_index().ranked_from(floor);
    std::vector<CachedTokenScore> scores;
    scores.reserve(indexed.size());
    for (auto& entry : indexed) scores.push_back({std::move(entry.mint), entry.score, entry.slot});
    return scores;
}

}  // namespace

std::vector<CachedTokenScore> ranked_cached_scores() { return ranked_scores(std::nullopt); }

std::vector<CachedTokenScore> ranked_cached_scores_from(double floor) { return ranked_scores(floor); }

std::optional<double> indexed_score(const std::string& mint) { return score_index().score_of(mint); }

std::optional<IndexedFigures> indexed_figures(const std::string& mint) { return score_index().figures_of(mint); }

std::optional<IndexedFigures> indexed_figures(const std::string& mint, std::size_t index_slot) {
    return score_index().figures_of(mint, index_slot);
}

void insert_cached_token_mem(const std::string& mint, model::LiveTokenData record) {
    radar_cache_mem().put(mint, std::move(record));
    active_keys().add(mint);
}

void put_cached_token_mem(const std::string& mint, model::LiveTokenData record) {
    radar_cache_mem().put(mint, std::move(record));
}

namespace {

core::Status invalidate_record(const std::string& mint) {
    radar_cache_mem().erase(mint);
    // Standard output, not the log file: this line fires on every rug-pull and
    // feed invalidation and is only wanted on a console.
    core::console("🔄 [CACHE] Invalidated cache for token {}", core::short_id(mint));
    return core::Status::success();
}

}  // namespace

core::Status invalidate_token_cache(const std::string& mint) {
    trade_windows().drop(mint);
    return invalidate_record(mint);
}

core::Status invalidate_token_record(const std::string& mint) { return invalidate_record(mint); }

void remove_from_mem_cache(const std::string& mint) {
    radar_cache_mem().erase(mint);
    trade_windows().drop(mint);
    active_keys().remove(mint);
}

void clear_mem_cache() {
    radar_cache_mem().clear();
    trade_windows().clear();
    active_keys().clear();
}

core::Json get_cache_stats_mem() {
    const std::size_t entries = radar_cache_mem().size();
    core::Json stats = core::Json::object();
    stats["cache_type"] = "mem";
    stats["entry_count"] = static_cast<std::uint64_t>(entries);
    stats["weighted_size"] = static_cast<std::uint64_t>(entries);  // every entry weighs 1
    stats["hit_count"] = std::uint64_t{0};
    stats["miss_count"] = std::uint64_t{0};
    stats["eviction_count"] = std::uint64_t{0};
    stats["timestamp"] = core::now_millis();
    return stats;
}

std::optional<double> get_trade_max_change(const std::string& key) { return trade_max_change_cache().get(key); }

void set_trade_max_change(const std::string& key, double value) { trade_max_change_cache().set(key, value); }

std::vector<std::string> listed_mints() { return active_keys().copy(); }

std::size_t listed_mint_count() { return active_keys().size(); }

}  // namespace vexarin::cache
