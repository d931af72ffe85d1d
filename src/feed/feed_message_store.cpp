/*
 * Sends one write through the pool and returns its status unchanged; `pool` is held by reference,
 * so it must outlive the awaited task.
 */
#include "feed/feed_message_store.hpp"

#include <utility>

#include "database_pool/pool.hpp"
#include "feed/metadata_jobs.hpp"

namespace vexarin::feed {

namespace dp = database_pool;

core::Task<core::Status> update_initial_bonding_curve_supply(dp::DatabasePool& pool, std::string mint, double supply) {
    auto task = pool.request(jobs::UpdateInitialBondingCurveSupply{std::move(mint), supply});
    co_return co_await std::move(task);
}

}  // namespace vexarin::feed
