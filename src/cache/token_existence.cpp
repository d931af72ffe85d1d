#include "cache/token_existence.hpp"

#include <utility>

#include "database_pool/pool.hpp"

namespace vexarin::cache {

core::Task<core::Result<bool>> token_has_transactions(database_pool::DatabasePool& pool, std::string mint) {
    auto make = [mint = std::move(mint)](database_pool::Reply<bool> reply) mutable {
        return database_pool::CheckMintHasTransactions{std::move(mint), std::move(reply)};
    };
    auto task = pool.request<bool>(database_pool::Channel::read, std::move(make));
    co_return co_await std::move(task);
}

}  // namespace vexarin::cache
