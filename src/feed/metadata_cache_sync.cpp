#include "feed/metadata_cache_sync.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/interval.hpp"
#include "core/log.hpp"
#include "model/token_records.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/followed_tokens.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::metadata_cache_sync"};

using core::Status;
using core::Task;

MintSet mints_of(const std::vector<model::TokenMetadata>& rows) {
    MintSet mints;
    mints.reserve(rows.size());
    for (const auto& row : rows) mints.insert(row.mint);
    return mints;
}

Task<void> replace_contents(SharedMintSet set, MintSet mints) {
    auto guard = co_await set->lock();
    *guard = std::move(mints);
}

// Drops what the table no longer has, adds what it has gained.
Task<void> bring_in_line(SharedMintSet set, MintSet table) {
    auto guard = co_await set->lock();
    std::erase_if(*guard, [&](const std::string& mint) { return !table.contains(mint); });
    for (const auto& mint : table) guard->insert(mint);
}

}  // namespace

Task<Status> initialize_metadata_cache_from_db(runtime::Runtime rt) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    int failed_tries = 0;
    for (;;) {
        pool = rt.current_pool();
        if (pool) break;
        ++failed_tries;
        if (failed_tries >= POOL_TRIES) {
            co_return Status::failure("Database pool not available after 5 seconds - app initialization incomplete");
        }
        co_await rt.clock->sleep_for(POOL_RETRY_PAUSE);
    }
    LOG.info("✅ [ANTI-SPAM] Database pool available after {} retries", failed_tries);

    auto reading = database_pool::get_all_token_metadata(*pool);
    auto rows = co_await std::move(reading);
    if (!rows) co_return Status::failure("Failed to load metadata cache: " + rows.error());
    MintSet mints = mints_of(*rows);

    auto metadata = replace_contents(metadata_tokens_cache(), mints);
    co_await std::move(metadata);
    auto known = replace_contents(known_tokens_cache(), std::move(mints));
    co_await std::move(known);
    co_return Status::success();
}

Task<Status> sync_metadata_cache_with_db(std::shared_ptr<database_pool::DatabasePool> pool) {
    if (!pool) co_return Status::failure("Database pool not available");
    auto reading = database_pool::get_all_token_metadata(*pool);
    auto rows = co_await std::move(reading);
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
        auto syncing = sync_metadata_cache_with_db(rt.current_pool());
        (void)co_await std::move(syncing);  // a failed tick waits for the next one
    }
}

void spawn_metadata_cache_sync(const core::Executor& executor, const runtime::Runtime& rt) {
    asio::co_spawn(executor, run_metadata_cache_sync(rt), asio::detached);
}

}  // namespace vexarin::feed
