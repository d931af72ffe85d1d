// The events of the cache-to-database consistency check. Counts and the
// difference are integers, the percentage a floating number, unrounded.
//
//   cache-db-sync-status               {cache_count, db_count, difference, difference_percentage, is_synced, timestamp}
//   cache-db-moderate-mismatch         {cache_count, db_count, difference, difference_percentage, severity, timestamp}
//   cache-db-critical-mismatch         {cache_count, db_count, difference, difference_percentage, severity, timestamp}
//   cache-force-refresh-after-cleanup  {cache_count, db_count, reason, timestamp}
#pragma once

#include <cstdint>

#include "events/event.hpp"

namespace vexarin::events {

// The two counts of one check and how far they are apart.
struct SyncCounts {
    std::int64_t db_count = 0;
    std::int64_t cache_count = 0;
    std::int64_t difference = 0;
    double difference_percentage = 0.0;
};

Event cache_db_sync_status(const SyncCounts& counts, bool is_synced, std::int64_t now_ms);
Event cache_db_moderate_mismatch(const SyncCounts& counts, std::int64_t now_ms);
Event cache_db_critical_mismatch(const SyncCounts& counts, std::int64_t now_ms);
// The front end should reload its token list: the cache is far off.
Event cache_force_refresh_after_cleanup(const SyncCounts& counts, std::int64_t now_ms);

}  // namespace vexarin::events
