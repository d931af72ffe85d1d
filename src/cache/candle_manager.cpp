/*
 * Runs a periodic loop that turns a list of recently traded mints into candle-closed events. Each
 * tick asks the database for the mints, works out the current period and compares it with a
 * lock-guarded map of the last announced starts; mints that are behind get an event and then a new
 * entry. The map is locked only around lookups and updates, not across database queries, so
 * cleanup can run beside the loop. Start-up stores the manager in its cell before spawning the
 * loop, which keeps a second initialization from starting another one.
 */
#include "cache/candle_manager.hpp"

#include <cmath>
#include <utility>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_settings.hpp"
#include "core/process_state.hpp"
#include "core/interval.hpp"
#include "core/log.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/cache_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::candle_manager"};

// Takes the shared_ptr by value so that the coroutine frame owns the manager while start() works
// through its raw this pointer.
core::Task<void> run_forever(std::shared_ptr<CandleManager> manager) {
    auto task = manager->start();
    co_await std::move(task);
}

}  // namespace

// Truncates to whole seconds, then drops the remainder: 125500 ms with timeframe 60 gives 125 - 5
// = 120. The 128-bit type holds both the signed time and any unsigned 64-bit timeframe, so the
// remainder is taken in signed arithmetic. A timeframe longer than the time itself gives 0.
std::int64_t current_candle_start(std::int64_t now_ms, std::uint64_t timeframe_seconds) {
    if (timeframe_seconds == 0) return 0;
    const __int128 s = now_ms / 1000;
    const __int128 tf = timeframe_seconds;
    return static_cast<std::int64_t>(s - s % tf);
}

CandleManager::CandleManager(std::shared_ptr<database_pool::DatabasePool> pool, std::uint64_t timeframe_seconds,
                             CandleManagerServices services)
    : pool_(std::move(pool)),
      timeframe_seconds_(timeframe_seconds),
      services_(std::move(services)),
      last_candle_start_(std::make_shared<core::RwLock<CandleStarts>>()) {}

std::int64_t CandleManager::now_ms() const {
    return services_.runtime.now_millis ? services_.runtime.now_millis() : core::now_millis();
}

// Awaits run_tick inside the loop, so two ticks of one loop never overlap, however long the
// queries take. The counter goes up before the live-mode check, which is why ticks() also moves
// with timeframe 0.
core::Task<void> CandleManager::start() {
    core::Clock& clock = services_.runtime.clock ? *services_.runtime.clock : core::system_clock();
    core::Interval every(clock, CANDLE_TICK_PERIOD);
    for (;;) {
        co_await every.tick();
        ticks_.fetch_add(1);
        if (timeframe_seconds_ == 0) continue;
        auto tick = run_tick();
        co_await std::move(tick);
    }
}

core::Task<void> CandleManager::run_tick() {
    if (timeframe_seconds_ == 0) co_return;
    auto listing = get_active_tokens();
    auto active = co_await std::move(listing);
    // Stays empty when the query fails: the loop below then does nothing and the recorded starts
    // are untouched, so a later tick can still announce the period.
    std::vector<std::string> mints;
    if (active) {
        mints = std::move(*active);
    } else {
        LOG.warn("⚠️ [CANDLE-MANAGER] Failed to get active tokens: {}", active.error());
    }
    // Read after the list has arrived: a slow query must not announce the
    // period it started in once the next one has begun.
    const std::int64_t candle_start = current_candle_start(now_ms(), timeframe_seconds_);
    for (auto& mint : mints) {
        {
            // This guard ends with the block, leaving the map unlocked while on_candle_close waits
            // for the database.
            auto starts = co_await last_candle_start_->write();
            auto it = starts->find(mint);
            // An unknown mint counts as 0, so it is announced at once for any positive start. With
            // timeframe 60 and last 120, seconds 125 to 179 all give 120 and are skipped; second
            // 180 is announced.
            const std::int64_t last = it == starts->end() ? 0 : it->second;
            if (candle_start <= last) continue;
        }
        auto announce = on_candle_close(mint);
        co_await std::move(announce);
        auto starts = co_await last_candle_start_->write();
        // Looked up afresh because the lock was released in between and the entry may be gone;
        // operator[] then creates it as 0.
        auto& last = (*starts)[mint];
        // Only ever raised: a cleanup-and-re-add in between cannot move it back.
        if (candle_start > last) last = candle_start;
    }
}

core::Task<core::Result<std::vector<std::string>>> CandleManager::get_active_tokens() {
    if (!pool_) co_return core::Result<std::vector<std::string>>::failure("Database pool not available");
    const std::int64_t since = now_ms() - CANDLE_ACTIVE_WINDOW_MS;
    auto read = pool_->request(database_pool::GetAllTokenMintsActiveSince{since});
    co_return co_await std::move(read);
}

// Sends the event even when the RSI read fails or there is no pool; rsi is then simply empty. The
// mint is taken by value because it must survive the suspension at the query.
core::Task<void> CandleManager::on_candle_close(std::string mint) {
    std::optional<double> rsi;
    if (pool_) {
        auto read = pool_->request(database_pool::CalculateRsiDynamic{mint, timeframe_seconds_});
        auto value = co_await std::move(read);
        if (value) rsi = *value;
    }
    // The score the cache's index holds of the cached record: the record
    // itself is never copied for one number.
    const std::optional<double> score = indexed_score(mint);
    auto handle = services_.runtime.current_app_handle();
    if (!handle) co_return;
    events::emit(*handle, events::candle_closed(mint, rsi, score, now_ms()));
}

// Copies the keys under a read lock and queries without one. A mint is erased only after two
// successful answers: no open trades, and no metadata row.
core::Task<std::size_t> CandleManager::cleanup_orphaned_candles() {
    std::vector<std::string> mints;
    {
        auto starts = co_await last_candle_start_->read();
        mints.reserve(starts->size());
        for (const auto& [mint, start] : *starts) mints.push_back(mint);
    }
    if (!pool_) co_return 0;
    std::size_t removed = 0;
    for (auto& mint : mints) {
        auto open_read = pool_->request(database_pool::GetOpenTradesForToken{mint});
        auto open = co_await std::move(open_read);
        if (!open || !open->empty()) continue;
        auto metadata_read = database_pool::get_token_metadata(*pool_, mint);
        auto metadata = co_await std::move(metadata_read);
        // Two layers are told apart: a failed query is logged and keeps the mint, while a
        // successful one may still hold no row, which is tested next.
        if (!metadata) {
            LOG.warn("⚠️ [CANDLE-MANAGER] Error checking metadata for {}: {}", core::short_id(mint), metadata.error());
            continue;
        }
        if (*metadata) continue;
        auto starts = co_await last_candle_start_->write();
        // erase returns 0 if the mint has left the map meanwhile, so only real removals are
        // counted.
        if (starts->erase(mint) > 0) ++removed;
    }
    co_return removed;
}

core::Task<std::optional<std::int64_t>> CandleManager::last_candle_start(std::string mint) const {
    auto starts = co_await last_candle_start_->read();
    auto it = starts->find(mint);
    if (it == starts->end()) co_return std::nullopt;
    co_return it->second;
}

// The test and the store share one lock, so of two concurrent callers exactly one succeeds.
core::Status CandleManagerCell::set(std::shared_ptr<CandleManager> manager) {
    std::lock_guard lock(mutex_);
    if (manager_) return core::Status::failure("Candle manager already initialized");
    manager_ = std::move(manager);
    return core::Status::success();
}

std::shared_ptr<CandleManager> CandleManagerCell::get() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

CandleManagerServices production_candle_manager_services(const runtime::Runtime& rt) {
    CandleManagerServices services;
    services.runtime = rt;
    return services;
}

CandleManagerCell& candle_manager() { return core::state<CandleManagerCell>(); }

void start_candle_task(core::Executor executor, std::shared_ptr<CandleManager> manager) {
    asio::co_spawn(executor, run_forever(std::move(manager)), asio::detached);
}

// The cell is held by reference across the await, so it must outlive this task.
core::Task<core::Status> initialize_candle_manager(core::Executor executor,
                                                   std::shared_ptr<database_pool::DatabasePool> pool,
                                                   CandleManagerServices services, CandleManagerCell& cell) {
    if (!pool) co_return core::Status::failure("Database pool not available");
    auto load = load_timeframe_config(pool);
    const std::uint64_t timeframe = co_await std::move(load);
    auto manager = std::make_shared<CandleManager>(std::move(pool), timeframe, std::move(services));
    // A rejected manager is dropped here before any task exists for it.
    auto stored = cell.set(manager);
    if (!stored) co_return stored;
    start_candle_task(std::move(executor), std::move(manager));
    co_return core::Status::success();
}

}  // namespace vexarin::cache
