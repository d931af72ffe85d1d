#include "database_pool/token_write_operations.hpp"

#include <utility>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "events/trade_events.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"

namespace vexarin::database_pool {

core::Task<core::Status> insert_token_metadata(DatabasePool& pool, model::TokenMetadata metadata) {
    auto task = pool.request(InsertTokenMetadata{std::move(metadata)});
    co_return co_await std::move(task);
}

core::Task<QueuedReply<void>> queue_raw_transaction(DatabasePool& pool, model::RawTransaction transaction) {
    return pool.queue_request(InsertRawTransaction{std::move(transaction)});
}

core::Task<core::Status> insert_raw_transaction(DatabasePool& pool, model::RawTransaction transaction) {
    auto queuing = queue_raw_transaction(pool, std::move(transaction));
    QueuedReply<void> queued = co_await std::move(queuing);
    co_return co_await queued.result();
}

core::Task<core::Result<database::TokenCleanupCounts>> cleanup_tokens_by_mint_list(
    DatabasePool& pool, std::vector<std::string> mints, std::vector<std::int64_t> quiet_since) {
    auto task = pool.request(CleanupTokensByMintList{std::move(mints), std::move(quiet_since)});
    co_return co_await std::move(task);
}

core::Task<core::Result<database::IdleTokenRetirement>> retire_idle_token(DatabasePool& pool, std::string mint,
                                                                          std::int64_t since_ms) {
    auto task = pool.request(RetireIdleToken{std::move(mint), since_ms});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::uint64_t>> cleanup_old_data(DatabasePool& pool, std::int64_t hours,
                                                         std::int64_t newest_tokens) {
    auto task = pool.request(CleanupOldData{hours, newest_tokens});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<std::string>>> get_tokens_to_delete_by_rules(DatabasePool& pool) {
    auto task = pool.request(GetCleanupPreview{});
    co_return co_await std::move(task);
}

}  // namespace vexarin::database_pool
