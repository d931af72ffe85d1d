/*
 * Wraps the question in a CheckMintTradedSince request and awaits its reply; `pool` is held by
 * reference, so it must outlive the task.
 */
#include "radar/live_updates_recent_trade.hpp"

#include <utility>

#include "database_pool/pool.hpp"

namespace vexarin::radar {

core::Task<core::Result<bool>> token_traded_since(database_pool::DatabasePool& pool, std::string mint,
                                                  std::int64_t since_ms) {
    // Good for one call: it moves the mint out of its own capture.
    auto make = [mint = std::move(mint), since_ms](database_pool::Reply<bool> reply) mutable {
        return database_pool::CheckMintTradedSince{std::move(mint), since_ms, std::move(reply)};
    };
    auto task = pool.request<bool>(database_pool::Channel::write, std::move(make));
    co_return co_await std::move(task);
}

}  // namespace vexarin::radar
