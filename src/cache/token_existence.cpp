/*
 * Hands the whole mint list to the read worker as one job and passes its answer, or its error,
 * back to the awaiting caller unchanged.
 */
#include "cache/token_existence.hpp"

#include <utility>

#include "cache/token_existence_jobs.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::cache {

core::Task<core::Result<std::vector<bool>>> tokens_have_transactions(database_pool::DatabasePool& pool,
                                                                    std::vector<std::string> mints) {
    auto task = pool.request(jobs::CheckMintsHaveTransactions{std::move(mints)});
    co_return co_await std::move(task);
}

}  // namespace vexarin::cache
