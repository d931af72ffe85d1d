#include "feed/feed_message_store.hpp"

#include <SQLiteCpp/Statement.h>

#include <utility>

#include "database/database.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::feed {

namespace dp = database_pool;

core::Task<core::Status> update_dev_initial_buy(dp::DatabasePool& pool, std::string mint, double amount) {
    auto make = [mint = std::move(mint), amount](dp::Reply<void> reply) mutable {
        return dp::UpdateDevInitialBuy{std::move(mint), amount, std::move(reply)};
    };
    auto task = pool.request<void>(dp::Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Status> update_initial_bonding_curve_supply(dp::DatabasePool& pool, std::string mint, double supply) {
    auto make = [mint = std::move(mint), supply](dp::Reply<void> reply) mutable {
        return dp::UpdateInitialBondingCurveSupply{std::move(mint), supply, std::move(reply)};
    };
    auto task = pool.request<void>(dp::Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Status> set_creation_block(dp::DatabasePool& pool, std::string mint, std::int64_t block) {
    auto make = [mint = std::move(mint), block](dp::Reply<void> reply) mutable {
        return dp::SetCreationBlock{std::move(mint), block, std::move(reply)};
    };
    auto task = pool.request<void>(dp::Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Status> calculate_bundle_count(dp::DatabasePool& pool, std::string mint) {
    auto make = [mint = std::move(mint)](dp::Reply<void> reply) mutable {
        return dp::CalculateBundleCount{std::move(mint), std::move(reply)};
    };
    auto task = pool.request<void>(dp::Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<bool>> is_feed_trade_stored(dp::DatabasePool& pool, std::string signature) {
    auto [tx, rx] = core::oneshot<core::Result<bool>>();
    dp::BoxedOperation lookup([reply = std::move(tx), signature = std::move(signature)](database::Database& db) mutable {
        core::Result<bool> found = false;
        try {
            SQLite::Statement q(db.connection(), "SELECT 1 FROM raw_transactions WHERE signature = ?1 LIMIT 1");
            q.bind(1, signature);
            found = q.executeStep();
        } catch (const std::exception& e) {
            found = core::Result<bool>::failure(std::string("Check feed trade failed: ") + e.what());
        }
        // A caller that stopped waiting does not want the answer.
        (void)reply.send(std::move(found));
    });
    if (!pool.run_boxed(dp::Channel::read, std::move(lookup))) {
        co_return core::Result<bool>::failure(std::string(dp::POOL_DISCONNECTED));
    }
    auto answer = co_await rx.receive();
    if (!answer) co_return core::Result<bool>::failure(std::string(dp::OPERATION_CANCELLED));
    co_return std::move(*answer);
}

}  // namespace vexarin::feed
