/*
 * Answers configuration reads from the pool's read caches when they hold one, and otherwise sends
 * a job from config_jobs.hpp and awaits its reply. The reading jobs fill those caches, so a later
 * call can return without a request. Saves go straight to the write worker.
 */
#include "database_pool/config_operations.hpp"

#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {

core::Task<core::Result<std::optional<core::Json>>> get_custom_config(DatabasePool& pool, std::string key) {
    // The lookup has to come before the request, which moves the key away.
    if (auto kept = pool.read_caches().custom_config(key)) co_return std::move(*kept);
    // The configuration family reports its own texts.
    auto task = pool.request(GetCustomConfig{std::move(key)}, {POOL_NOT_AVAILABLE, "Get config operation timeout"});
    co_return co_await std::move(task);
}

core::Task<core::Status> save_custom_config(DatabasePool& pool, std::string key, core::Json value) {
    auto task = pool.request(SaveCustomConfig{std::move(key), std::move(value)},
                             {POOL_NOT_AVAILABLE, "Save config operation timeout"});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<model::GlobalTradingConfig>>> get_global_trading_config(DatabasePool& pool) {
    if (auto kept = pool.read_caches().global_config()) co_return std::move(*kept);
    auto task = pool.request(GetGlobalTradingConfig{});
    co_return co_await std::move(task);
}

}  // namespace vexarin::database_pool
