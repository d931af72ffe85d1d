/*
 * Fills and refreshes two shared, lock-guarded sets of mints from the metadata rows read through
 * the database pool. The one-off path waits for a pool and replaces the contents; the periodic
 * path removes and adds differences, then restarts deferred metadata tasks. Both read the rows
 * before taking a lock and update the sets one after the other, so the two can differ briefly. A
 * process-wide flag, cleared by a mark that lives in the spawned task's frame, limits spawned
 * loops to one; running the loop directly does not touch it.
 */
#include "feed/metadata_cache_sync.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "model/token_records.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/followed_tokens.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::metadata_cache_sync"};

using core::Status;
using core::Task;

MintSet mints_of(const std::vector<model::TokenMetadata>& rows) {
    MintSet mints;
    mints.reserve(rows.size());
    // Rows with the same mint collapse into one entry, so the reserved size is an upper bound.
    for (const auto& row : rows) mints.insert(row.mint);
    return mints;
}

// The parameters are taken by value so that they live in the coroutine's frame: callers create the
// task in one statement and await it in the next, when a reference to a temporary would dangle.
Task<void> replace_contents(SharedMintSet set, MintSet mints) {
    auto guard = co_await set->lock();
    *guard = std::move(mints);
}

// Drops what the table no longer has, adds what it has gained.
Task<void> bring_in_line(SharedMintSet set, MintSet table) {
    // One lock spans both steps, so nobody who takes it sees the set half updated. With {A, B} in
    // the set and {B, C} in the table, A goes, B stays and C is added.
    auto guard = co_await set->lock();
    std::erase_if(*guard, [&](const std::string& mint) { return !table.contains(mint); });
    for (const auto& mint : table) guard->insert(mint);
}

// Set while the process's synchronisation task exists.
std::atomic<bool>& sync_running() {
    struct Cell {
        std::atomic<bool> running{false};
    };
    return core::state<Cell>().running;
}

// Clears the mark when the task's frame goes: a parameter, so that it also
// goes with a frame that never ran (its executor destroyed first).
class SyncTaskMark {
public:
    // A new mark owns the flag at once, so one may be made only after the flag has been won;
    // otherwise its destructor would clear another task's flag.
    SyncTaskMark() = default;
    // Disowns the source. Without this, the temporary handed to the coroutine would clear the flag
    // on its destruction while the task still runs.
    SyncTaskMark(SyncTaskMark&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
    SyncTaskMark(const SyncTaskMark&) = delete;
    SyncTaskMark& operator=(const SyncTaskMark&) = delete;
    SyncTaskMark& operator=(SyncTaskMark&&) = delete;
    ~SyncTaskMark() {
        if (owns_) sync_running().store(false);
    }

private:
    bool owns_ = true;
};

}  // namespace

Task<void> run_metadata_cache_sync(runtime::Runtime rt);

namespace {

Task<void> run_shared_sync(runtime::Runtime rt, SyncTaskMark mark) {
    (void)mark;
    auto syncing = run_metadata_cache_sync(std::move(rt));
    co_await std::move(syncing);
}

}  // namespace

Task<Status> initialize_metadata_cache_from_db(runtime::Runtime rt) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    int failed_tries = 0;
    for (;;) {
        pool = rt.current_pool();
        if (pool) break;
        ++failed_tries;
        // The failure is counted before the test, so the fiftieth failed look returns without a
        // further pause: 49 pauses of 100 ms lie between the looks.
        if (failed_tries >= POOL_TRIES) {
            co_return Status::failure("Database pool not available after 5 seconds - app initialization incomplete");
        }
        co_await rt.clock->sleep_for(POOL_RETRY_PAUSE);
    }
    LOG.info("✅ [ANTI-SPAM] Database pool available after {} retries", failed_tries);

    auto reading = pool->request(database_pool::GetAllTokenMetadata{});
    auto rows = co_await std::move(reading);
    if (!rows) co_return Status::failure("Failed to load metadata cache: " + rows.error());
    MintSet mints = mints_of(*rows);

    // The first set gets a copy because the mints are moved into the second. The first lock is
    // released before the second is taken, so the two are never held together here.
    auto metadata = replace_contents(metadata_tokens_cache(), mints);
    co_await std::move(metadata);
    auto known = replace_contents(known_tokens_cache(), std::move(mints));
    co_await std::move(known);
    co_return Status::success();
}

Task<Status> sync_metadata_cache_with_db(std::shared_ptr<database_pool::DatabasePool> pool) {
    if (!pool) co_return Status::failure("Database pool not available");
    auto reading = pool->request(database_pool::GetAllTokenMetadata{});
    auto rows = co_await std::move(reading);
    // Returning here keeps a failed read apart from an empty table, which would empty both sets.
    if (!rows) co_return Status::failure("Failed to sync cache: " + rows.error());
    MintSet table = mints_of(*rows);

    auto metadata = bring_in_line(metadata_tokens_cache(), table);
    co_await std::move(metadata);
    auto known = bring_in_line(known_tokens_cache(), std::move(table));
    co_await std::move(known);
    co_return Status::success();
}

Task<void> run_metadata_cache_sync(runtime::Runtime rt) {
    core::Interval every(*rt.clock, METADATA_SYNC_PERIOD);
    for (;;) {
        co_await every.tick();
        // The pool is asked for anew on each tick, so one that appears later is picked up; a null
        // pool becomes a failure that is discarded.
        auto syncing = sync_metadata_cache_with_db(rt.current_pool());
        (void)co_await std::move(syncing);  // a failed tick waits for the next one
        restart_deferred_metadata_tasks();
    }
}

bool spawn_metadata_cache_sync(const core::Executor& executor, const runtime::Runtime& rt) {
    // exchange tests and sets in one step, so of two callers arriving together just one goes on to
    // spawn.
    if (sync_running().exchange(true)) return false;
    asio::co_spawn(executor, run_shared_sync(rt, SyncTaskMark{}), asio::detached);
    return true;
}

bool metadata_cache_sync_running() { return sync_running().load(); }

}  // namespace vexarin::feed
