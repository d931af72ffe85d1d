// The token cache's score index: by mint, the composite score of the cached
// record (with the few plain figures the buy scan's first checks read: market
// cap and the newest trade's time) and whether the mint is listed, compact
// and in one place. The buy
// scan ranks the whole cache many times a second; walking every shard's large
// records and probing the list of mints for each made that read cost more than
// the scan's own work. The index is written where the cache is: a record's
// write, eviction or removal updates it under the shard's lock, a change of
// the list under the list's lock, so a read never sees a record the cache has
// already let go of. Its own lock is taken last and never held across another.
//
//   index.written(mint, record);            // the cache stored the record
//   auto best = index.ranked_from(20.0);   // listed, cached, score >= 20, best first
//   auto seen = index.figures_of(mint);    // the cached record's score, cap, last trade
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/live_token_data.hpp"

namespace vexarin::cache {

// One listed, cached token as a ranked read of the index hands it out.
struct IndexedScore {
    std::string mint;
    double score = 0.0;
    // Where the mint stood in the index when it was read: a hint that spares
    // a later look-up of its figures the search, while it still stands there.
    std::size_t slot = 0;
};

// The plain figures of a cached record that the buy scan checks before it
// copies the record, as they were when the record was written.
struct IndexedFigures {
    double score = 0.0;
    double market_cap = 0.0;            // US dollars
    std::int64_t last_transaction = 0;  // Unix ms of the newest trade
};

class TokenScoreIndex {
public:
    // The cache stored `record` under `mint` (added or replaced).
    void written(const std::string& mint, const model::LiveTokenData& record);
    // The cache's record under `mint` is gone (removed, invalidated or evicted).
    void erased(const std::string& mint);
    // The mint joined or left the list of mints, or the whole list went.
    void listed(const std::string& mint);
    void unlisted(const std::string& mint);
    void list_cleared();

    // Every listed mint with a cached record, highest score first (NaN last,
    // equal scores in the index's order); with a floor, only scores at or
    // above it (never a NaN).
    std::vector<IndexedScore> ranked_from(std::optional<double> floor = std::nullopt) const;

    // The indexed score of the cached record, listed or not; nothing when no
    // record is cached.
    std::optional<double> score_of(const std::string& mint) const;
    // The figures of the cached record, listed or not; nothing when no record
    // is cached.
    std::optional<IndexedFigures> figures_of(const std::string& mint) const;
    // The same, looked for first where a ranked read found the mint.
    std::optional<IndexedFigures> figures_of(const std::string& mint, std::size_t slot_hint) const;
    // Mints the index knows of (cached or listed).
    std::size_t size() const;

private:
    struct Slot {
        std::string mint;
        double score = 0.0;
        double market_cap = 0.0;
        std::int64_t last_transaction = 0;
        bool cached = false;
        bool listed = false;
    };
    // The slot of `mint`, added when missing.
    Slot& slot_locked(const std::string& mint);
    std::optional<IndexedFigures> figures_locked(std::size_t at) const;
    // Drops the slot when it is neither cached nor listed (the last slot
    // takes its place, so the slots stay packed for the walk).
    void forget_if_unused_locked(const std::string& mint);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> position_;
    std::vector<Slot> slots_;
};

}  // namespace vexarin::cache
