#include "database_pool/token_write_operations.hpp"

#include <utility>

#include "database_pool/pool.hpp"

namespace vexarin::database_pool {

core::Task<core::Status> insert_token_metadata(DatabasePool& pool, model::TokenMetadata metadata) {
    auto make = [metadata = std::move(metadata)](Reply<void> reply) mutable {
        return InsertTokenMetadata{std::move(metadata), std::move(reply)};
    };
    auto task = pool.request<void>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<QueuedReply<void>> queue_raw_transaction(DatabasePool& pool, model::RawTransaction transaction) {
    auto make = [transaction = std::move(transaction)](Reply<void> reply) mutable {
        return InsertRawTransaction{std::move(transaction), std::move(reply)};
    };
    return pool.queue_request<void>(Channel::write, std::move(make));
}

core::Task<core::Status> insert_raw_transaction(DatabasePool& pool, model::RawTransaction transaction) {
    auto queuing = queue_raw_transaction(pool, std::move(transaction));
    QueuedReply<void> queued = co_await std::move(queuing);
    co_return co_await queued.result();
}

core::Task<core::Result<database::TokenCleanupCounts>> cleanup_tokens_by_mint_list(
    DatabasePool& pool, std::vector<std::string> mints, std::vector<std::int64_t> quiet_since) {
    auto make = [mints = std::move(mints),
                 quiet_since = std::move(quiet_since)](Reply<database::TokenCleanupCounts> reply) mutable {
        return CleanupTokensByMintList{std::move(mints), std::move(quiet_since), std::move(reply)};
    };
    auto task = pool.request<database::TokenCleanupCounts>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<database::IdleTokenRetirement>> retire_idle_token(DatabasePool& pool, std::string mint,
                                                                          std::int64_t since_ms) {
    auto make = [mint = std::move(mint), since_ms](Reply<database::IdleTokenRetirement> reply) mutable {
        return RetireIdleToken{std::move(mint), since_ms, std::move(reply)};
    };
    auto task = pool.request<database::IdleTokenRetirement>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::uint64_t>> cleanup_old_data(DatabasePool& pool, std::int64_t hours,
                                                         std::int64_t newest_tokens) {
    auto make = [hours, newest_tokens](Reply<std::uint64_t> reply) mutable {
        return CleanupOldData{hours, newest_tokens, std::move(reply)};
    };
    auto task = pool.request<std::uint64_t>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<std::string>>> get_tokens_to_delete_by_rules(DatabasePool& pool) {
    auto make = [](Reply<Mints> reply) mutable { return GetCleanupPreview{std::move(reply)}; };
    auto task = pool.request<Mints>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

}  // namespace vexarin::database_pool
