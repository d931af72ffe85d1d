// The token cache: the live record of every followed token in memory, by mint.
//
// RADAR_CACHE_MEM maps a mint to its LiveTokenData (at most 100,000 entries
// and a quarter of the memory; beyond either, the least recently written
// entries are evicted). ACTIVE_KEYS records the mints that were
// inserted and not removed since; it is the only way to enumerate the cache,
// may name mints whose entry is gone (walkers skip them), and is never used to
// tell whether a mint is cached. Reads hand out copies; a write replaces the
// whole record. A token's trade window (cache/trade_window_registry.hpp)
// leaves with its entry: eviction, invalidation, removal and clearing drop it.
// Every operation may be called from any thread at any time; none waits on the
// database while holding a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/score_index.hpp"
#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

// The most tokens the cache ever holds.
inline constexpr std::size_t kTokenCacheCapacity = 100'000;
// The fewest tokens the cache holds, however small its byte budget: the byte
// bound evicts no further.
inline constexpr std::size_t kTokenCacheMinimum = 1'000;

// The cache is bounded by the bytes its tokens really hold (each token's
// record and trade window, cache/token_memory.hpp, measured at every write):
// a quarter of the memory the process may use.
std::uint64_t token_cache_byte_budget_for(std::uint64_t usable_memory);
// This process's budget: a quarter of the lower of the machine's memory and
// its control group's limit (no byte bound when neither can be read).
std::uint64_t token_cache_byte_budget();
// The bound on the number of cached tokens (and of their trade windows).
std::size_t token_cache_capacity();
// The bytes the cached tokens hold, as of their last writes.
std::uint64_t token_cache_bytes();

// True while a full cache load from the database runs.
std::atomic<bool>& mem_scan_in_progress();

// A copy of the cached record, or nothing.
std::optional<model::LiveTokenData> get_cached_token_mem(const std::string& mint);

// One listed token's mint and comprehensive score.
struct CachedTokenScore {
    std::string mint;
    double score = 0.0;
    std::size_t index_slot = 0;  // a hint for indexed_figures()
};

// Every listed, cached token's mint and score, ranked as the listings are
// (highest first, NaN last, equal scores in the score index's order). Read
// from the cache's score index under one short lock; copies no record.
std::vector<CachedTokenScore> ranked_cached_scores();

// The same for scores at or above `floor` only (never a NaN): what a scan of
// the whole cache reads to pick its candidates.
std::vector<CachedTokenScore> ranked_cached_scores_from(double floor);

// The score the index holds for the mint's cached record (listed or not);
// nothing when no record is cached.
std::optional<double> indexed_score(const std::string& mint);

// The plain figures the index holds of the mint's cached record (score,
// market cap, newest trade's time), listed or not; nothing when no record is
// cached. What a scan checks before it copies a candidate's record.
std::optional<IndexedFigures> indexed_figures(const std::string& mint);
// The same, with the hint a ranked read gave (CachedTokenScore::index_slot).
std::optional<IndexedFigures> indexed_figures(const std::string& mint, std::size_t index_slot);

// Stores the record under the mint (replacing any earlier one) and lists the
// mint in ACTIVE_KEYS.
void insert_cached_token_mem(const std::string& mint, model::LiveTokenData record);

// Writes the record into the cache only (ACTIVE_KEYS untouched).
void put_cached_token_mem(const std::string& mint, model::LiveTokenData record);

// Drops the entry only (the mint stays in ACTIVE_KEYS); always succeeds. The
// token's trade window goes with it: callers that delete or move stored
// trades invalidate this way.
core::Status invalidate_token_cache(const std::string& mint);

// The same for a change of the token's metadata only (a developer's trade, a
// migration): the stored trades are untouched, so the token's trade window
// stays and the next rebuild reads no trade from the store.
core::Status invalidate_token_record(const std::string& mint);

// Drops the entry and takes the mint out of ACTIVE_KEYS.
void remove_from_mem_cache(const std::string& mint);

// Drops every entry and empties ACTIVE_KEYS.
void clear_mem_cache();

// Every listed token, highest comprehensive_score first (NaN last). With a
// database pool (null: none) it also removes listed tokens that have no
// stored trade.
core::Task<std::vector<model::LiveTokenData>> get_all_cached_tokens_mem(
    std::shared_ptr<database_pool::DatabasePool> pool);

// Removes every listed token without a stored trade in `pool`; the number
// removed. Fails without a pool.
core::Task<core::Result<std::size_t>> force_cache_db_sync(std::shared_ptr<database_pool::DatabasePool> pool);

// {cache_type, entry_count, weighted_size, hit_count, miss_count,
//  eviction_count, timestamp}.
core::Json get_cache_stats_mem();

// The sell engine's small cache of a trade's largest change (1,000 entries,
// each living 3,600 s after it was last written).
std::optional<double> get_trade_max_change(const std::string& key);
void set_trade_max_change(const std::string& key, double value);

}  // namespace vexarin::cache
