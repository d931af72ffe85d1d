#include "feed/feed_message_store.hpp"

#include <utility>

#include "database_pool/pool.hpp"

namespace vexarin::feed {

namespace dp = database_pool;

core::Task<core::Status> update_initial_bonding_curve_supply(dp::DatabasePool& pool, std::string mint, double supply) {
    auto make = [mint = std::move(mint), supply](dp::Reply<void> reply) mutable {
        return dp::UpdateInitialBondingCurveSupply{std::move(mint), supply, std::move(reply)};
    };
    auto task = pool.request<void>(dp::Channel::write, std::move(make));
    co_return co_await std::move(task);
}

}  // namespace vexarin::feed
