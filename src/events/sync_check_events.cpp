/*
 * Builds the events that report how far the cache and the database have drifted apart. The status
 * and the two mismatch events start from one common payload and add their own key, while the
 * refresh request is built separately. No threshold is applied here: the caller decides which
 * event fits the counts.
 */
#include "events/sync_check_events.hpp"

namespace vexarin::events {
namespace {

// The difference and its percentage are copied as given, not derived from the two counts, so the
// caller must keep all four consistent.
core::Json counts_payload(const SyncCounts& c, std::int64_t now_ms) {
    return core::Json{{"cache_count", c.cache_count},
                      {"db_count", c.db_count},
                      {"difference", c.difference},
                      {"difference_percentage", c.difference_percentage},
                      {"timestamp", now_ms}};
}

Event mismatch(std::string_view name, const char* severity, const SyncCounts& counts, std::int64_t now_ms) {
    core::Json payload = counts_payload(counts, now_ms);
    payload["severity"] = severity;
    return {name, std::move(payload)};
}

}  // namespace

Event cache_db_sync_status(const SyncCounts& counts, bool is_synced, std::int64_t now_ms) {
    core::Json payload = counts_payload(counts, now_ms);
    payload["is_synced"] = is_synced;
    return {"cache-db-sync-status", std::move(payload)};
}

Event cache_db_moderate_mismatch(const SyncCounts& counts, std::int64_t now_ms) {
    return mismatch("cache-db-moderate-mismatch", "moderate", counts, now_ms);
}

Event cache_db_critical_mismatch(const SyncCounts& counts, std::int64_t now_ms) {
    return mismatch("cache-db-critical-mismatch", "critical", counts, now_ms);
}

// Built without counts_payload because this event leaves out the difference and its percentage.
Event cache_force_refresh_after_cleanup(const SyncCounts& counts, std::int64_t now_ms) {
    return {"cache-force-refresh-after-cleanup", core::Json{{"cache_count", counts.cache_count},
                                                            {"db_count", counts.db_count},
                                                            {"reason", "critical_mismatch_detected"},
                                                            {"timestamp", now_ms}}};
}

}  // namespace vexarin::events
