#include "feed/feed_message_store.hpp"

#include <utility>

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

core::Task<QueuedBlockFacts> queue_block_facts(dp::DatabasePool& pool, std::string mint, std::int64_t block) {
    auto set_block = [mint, block](dp::Reply<void> reply) mutable {
        return dp::SetCreationBlock{std::move(mint), block, std::move(reply)};
    };
    auto count = [mint = std::move(mint)](dp::Reply<void> reply) mutable {
        return dp::CalculateBundleCount{std::move(mint), std::move(reply)};
    };
    auto queuing_block = pool.queue_request<void>(dp::Channel::write, std::move(set_block));
    dp::QueuedReply<void> creation_block = co_await std::move(queuing_block);
    auto queuing_count = pool.queue_request<void>(dp::Channel::write, std::move(count));
    dp::QueuedReply<void> bundle_count = co_await std::move(queuing_count);
    co_return QueuedBlockFacts{std::move(creation_block), std::move(bundle_count)};
}

core::Task<core::Result<bool>> is_feed_trade_stored(dp::DatabasePool& pool, std::string signature) {
    auto make = [signature = std::move(signature)](dp::Reply<bool> reply) mutable {
        return dp::CheckFeedTradeStored{std::move(signature), std::move(reply)};
    };
    auto task = pool.request<bool>(dp::Channel::read, std::move(make));
    co_return co_await std::move(task);
}

}  // namespace vexarin::feed
