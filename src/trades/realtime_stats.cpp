/*
 * Sends one fresh reading of the database counts to the page: pool lookup, queued read, time
 * stamp, event, in that order. A missing pool, a failed read and a missing application handle each
 * end the run early as a success, so an error status can come from the final emit alone.
 */
#include "trades/realtime_stats.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "events/radar_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::trades {

using database_pool::DatabasePool;

namespace {
const core::Logger LOG{"vexarin::trades::stats"};
}

core::Task<core::Status> emit_realtime_database_stats(std::shared_ptr<shell::AppHandle> app,
                                                      std::function<std::shared_ptr<DatabasePool>()> pool,
                                                      std::function<std::int64_t()> now_millis) {
    std::shared_ptr<DatabasePool> current = pool ? pool() : nullptr;
    if (!current) {
        LOG.warn("⚠️ Database pool not available for real-time stats");
        co_return core::Status::success();
    }
    auto reading = current->request(database_pool::GetTokenStats{});
    auto stats = co_await std::move(reading);
    if (!stats) {
        LOG.warn("⚠️ Failed to get fresh DB stats: {}", stats.error());
        co_return core::Status::success();
    }
    // Tested after the read, so the warnings about the pool and the read are logged even when
    // there is no page to send to.
    if (!app) co_return core::Status::success();
    // The stamp is read once the counts have arrived.
    const std::int64_t now = now_millis ? now_millis() : core::now_millis();
    co_return events::emit_checked(*app, events::database_stats_realtime(*stats, now),
                                   "Failed to emit real-time DB stats: ");
}

}  // namespace vexarin::trades
