/*
 * Measures how far the token cache has drifted from the database and reports the gap to the front
 * end. One endless loop, started at most once per process, runs a check on a timer and under a
 * time limit. Each check gets its counts, application handle and time through SyncCheckServices,
 * turns the two counts into a difference and a percentage, and picks a level from them. A missing
 * pool or a failed database reading ends the check before the cache is read or an event is sent.
 */
#include "app/sync_checker.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

#include "cache/mem_cache.hpp"
#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/process_state.hpp"
#include "core/timeout.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "events/sync_check_events.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::sync_checker"};

// A difference above the count or a percentage above the share reaches the level.
constexpr std::int64_t kModerateDifference = 10;
constexpr double kModeratePercentage = 5.0;
constexpr std::int64_t kCriticalDifference = 50;
constexpr double kCriticalPercentage = 15.0;
// This pair is tested only inside the critical branch, so values below the critical pair would
// make every critical report ask for a refresh too.
constexpr std::int64_t kForceRefreshDifference = 100;
constexpr double kForceRefreshPercentage = 25.0;

// Yields a count from 0 to INT64_MAX whatever the statistics hold: a missing or non-integer
// entry_count and a negative number all become 0. compare relies on that range for its
// subtraction.
std::int64_t cache_count_of(const core::Json& stats) {
    const core::Json* count = core::find_member(stats, "entry_count");
    if (count == nullptr) return 0;
    // Unsigned has to be tested first, because nlohmann's is_number_integer is also true for
    // unsigned numbers, and reading a huge one as int64 would not keep its value.
    if (count->is_number_unsigned()) {
        const auto n = count->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
    }
    if (count->is_number_integer()) return std::max<std::int64_t>(count->get<std::int64_t>(), 0);
    return 0;
}

events::SyncCounts compare(std::int64_t db_count, std::int64_t cache_count) {
    events::SyncCounts c;
    c.db_count = db_count;
    c.cache_count = cache_count;
    // Both counts are non-negative, so neither subtraction can overflow.
    c.difference = db_count >= cache_count ? db_count - cache_count : cache_count - db_count;
    // The share is taken of the database count: 200 stored and 140 cached give a difference of 60
    // and 30 percent. With no stored tokens the percentage stays 0, so only the difference can
    // raise the level.
    c.difference_percentage =
        db_count > 0 ? static_cast<double>(c.difference) / static_cast<double>(db_count) * 100.0 : 0.0;
    return c;
}

void send(const runtime::AppHandlePtr& app, const events::Event& event) {
    if (!app) return;
    try {
        events::emit(*app, event);
    } catch (const std::exception&) {
        // A page that cannot take the event misses one report; the next check sends another.
    }
}

}  // namespace

SyncCheckServices production_sync_check_services(const runtime::Runtime& rt) {
    SyncCheckServices s;
    // The coroutine reaches rt through the closure, so the std::function holding it must stay
    // alive until the task is done. The outer optional says whether there was a pool, the inner
    // Result whether the reading worked.
    s.db_token_count = [rt]() -> core::Task<std::optional<core::Result<std::int64_t>>> {
        auto pool = rt.current_pool();
        if (!pool) co_return std::nullopt;
        auto reading = pool->request(database_pool::GetTokenStats{});
        auto stats = co_await std::move(reading);
        if (!stats) co_return core::Result<std::int64_t>(stats.take_error());
        co_return core::Result<std::int64_t>(stats->total_tokens);
    };
    s.cache_stats = [] { return cache::get_cache_stats_mem(); };
    s.app_handle = [rt] { return rt.current_app_handle(); };
    s.now_millis = rt.now_millis;
    s.clock = rt.clock;
    return s;
}

core::Task<core::Status> verify_cache_db_sync(const SyncCheckServices& services) {
    auto stored = co_await services.db_token_count();
    if (!stored) co_return core::Status::success();
    if (!*stored) {
        LOG.warn("🚨 [SYNC-CHECK] Failed to get DB stats: {}", stored->error());
        co_return core::Status::failure("DB stats error: " + stored->error());
    }
    // COUNT(*) is never negative; a broken count must not turn into an overflow below.
    const events::SyncCounts counts =
        compare(std::max<std::int64_t>(stored->value(), 0), cache_count_of(services.cache_stats()));
    const bool synced = counts.difference <= kModerateDifference;
    const std::string percentage = core::format_fixed(counts.difference_percentage, 1);

    // Either limit is enough, and both are strict. With 200 stored and 140 cached, 60 is over 50,
    // so the level is critical; the refresh event follows as well, since 30 percent is over 25
    // although 60 is not over 100.
    if (counts.difference > kCriticalDifference || counts.difference_percentage > kCriticalPercentage) {
        LOG.warn("🚨 [SYNC-CHECK] CRITICAL mismatch: DB={}, Cache={}, Diff={}({}%)", counts.db_count,
                 counts.cache_count, counts.difference, percentage);
        const auto app = services.app_handle();
        send(app, events::cache_db_critical_mismatch(counts, services.now_millis()));
        if (counts.difference > kForceRefreshDifference || counts.difference_percentage > kForceRefreshPercentage) {
            send(app, events::cache_force_refresh_after_cleanup(counts, services.now_millis()));
        }
    } else if (counts.difference > kModerateDifference || counts.difference_percentage > kModeratePercentage) {
        LOG.warn("⚠️ [SYNC-CHECK] Moderate mismatch: DB={}, Cache={}, Diff={}({}%)", counts.db_count,
                 counts.cache_count, counts.difference, percentage);
        send(services.app_handle(), events::cache_db_moderate_mismatch(counts, services.now_millis()));
    }
    // Goes out after every completed comparison, following any mismatch event, so the front end
    // also hears about checks that found no drift.
    send(services.app_handle(), events::cache_db_sync_status(counts, synced, services.now_millis()));
    co_return core::Status::success();
}

// Takes the services by value: they live in this coroutine's frame, and each check only borrows
// them by reference.
core::Task<void> start_cache_db_sync_checker(SyncCheckServices services) {
    core::Interval every(*services.clock, kSyncCheckPeriod);
    for (;;) {
        co_await every.tick();
        auto finished = co_await core::with_timeout(verify_cache_db_sync(services), kSyncCheckTimeLimit, *services.clock);
        // A failed check has logged its reason already.
        if (!finished) LOG.warn("🚨 [SYNC-CHECK] Timeout during cache-DB sync verification");
    }
}

bool spawn_cache_db_sync_checker(const runtime::Runtime& rt) {
    struct Started {
        std::atomic<bool> flag{false};
    };
    // exchange reads and sets the flag in one step, so of two simultaneous callers just one sees
    // false and spawns the loop.
    if (core::state<Started>().flag.exchange(true)) return false;
    asio::co_spawn(rt.executor, start_cache_db_sync_checker(production_sync_check_services(rt)), asio::detached);
    return true;
}

}  // namespace vexarin::app
