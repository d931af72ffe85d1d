// Whether a trade's row is still as it was read: what lets a holder of a
// trade's copy in memory (a sell engine) decide on it without reading it
// again, and learn at once when anything else changed it.
//
//   const std::uint64_t seen = versions.generation();   // before the read
//   ... read the trade and its row number on the read worker ...
//   if (versions.unchanged_since(row, seen)) ... the copy still holds
//
// The writing connection reports every row of `trades` it inserts, updates
// or deletes (by any request: closes, steps, edits, re-bookings, free SQL,
// clears, whose deletes reach the row hook one by one) and every commit and
// rollback. A row is changed from the moment a write reaches it; until that
// write is committed or rolled back it stays changed for every generation,
// so a read that began before the commit can never be taken for current
// after it. The writes that only store the live figures of an open trade
// (current price, change, P&L, highest change: what the holder of the copy
// wrote itself and keeps in step) run under LiveFiguresOnly and change
// nothing here.
//
// Without a watched connection (or outside WAL mode, where commits are not
// seen) nothing is ever unchanged: every holder reads again. Every method is
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace vexarin::database_pool {

class TradeRowVersions {
public:
    // Rows remembered as changed; beyond it every row counts as changed once.
    static constexpr std::size_t BOUND = 100'000;

    TradeRowVersions() = default;
    TradeRowVersions(const TradeRowVersions&) = delete;
    TradeRowVersions& operator=(const TradeRowVersions&) = delete;

    // Taken before reading a trade whose copy is to be kept.
    std::uint64_t generation() const;
    // True when no write reached the row since `seen` was taken and none is
    // uncommitted on it.
    bool unchanged_since(std::int64_t row, std::uint64_t seen) const;

    // Around a write on the writing connection that stores only an open
    // trade's live figures (its writer's thread; not nested).
    class LiveFiguresOnly {
    public:
        explicit LiveFiguresOnly(TradeRowVersions* versions);
        ~LiveFiguresOnly();
        LiveFiguresOnly(const LiveFiguresOnly&) = delete;
        LiveFiguresOnly& operator=(const LiveFiguresOnly&) = delete;

    private:
        TradeRowVersions* versions_;
    };

    // What the writing connection's hooks report.
    void watching(bool watched);
    void row_written(std::int64_t row);
    // Every row at once (the table dropped): no copy read before holds.
    void all_rows_written();
    void transaction_ended();

private:
    void mark_locked(std::int64_t row);

    mutable std::mutex mutex_;
    bool watched_ = false;
    bool live_figures_only_ = false;
    std::uint64_t generation_ = 1;
    // Every row counts as changed at this generation (start, overflow of the bound).
    std::uint64_t all_changed_at_ = 1;
    std::unordered_map<std::int64_t, std::uint64_t> changed_at_;
    std::unordered_set<std::int64_t> uncommitted_;
};

}  // namespace vexarin::database_pool
