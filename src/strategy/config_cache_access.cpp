/*
 * Adapts the process-wide configuration cache to the interface that other services receive. Cached
 * reads and invalidations are forwarded to the cache functions, while stored_global bypasses the
 * cache and queries the database through the runtime's current pool. The object's only state is
 * its copy of the runtime.
 */
#include "strategy/config_cache_access.hpp"

#include <memory>
#include <utility>

#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "strategy/config_cache.hpp"

namespace vexarin::strategy {
namespace {

class ConfigCacheAccess final : public fees::TradingConfigAccess {
public:
    explicit ConfigCacheAccess(runtime::Runtime rt) : rt_(std::move(rt)) {}

    core::Task<core::Result<model::TradingConfiguration>> fresh() const override {
        auto reading = get_fresh_trading_config(rt_);
        co_return co_await std::move(reading);
    }

    core::Task<core::Result<std::optional<model::TradingConfiguration>>> stored_global() const override {
        runtime::PoolPtr pool = rt_.current_pool();
        if (!pool) co_return core::Error{"Database pool not available"};
        auto reading = database_pool::get_global_trading_config(*pool);
        auto global = co_await std::move(reading);
        if (!global) co_return global.take_error();
        // No stored row is a success with an empty optional, which lets the caller tell it apart
        // from a failed read.
        if (!*global) co_return std::optional<model::TradingConfiguration>{};
        model::TradingConfiguration config;
        // Only the global part comes from the database; the strategies and the active name keep
        // the defaults of a new configuration.
        config.global = std::move(**global);
        co_return std::optional<model::TradingConfiguration>{std::move(config)};
    }

    void invalidate() const override { invalidate_global_config_cache(); }

private:
    runtime::Runtime rt_;
};

}  // namespace

fees::TradingConfigAccessPtr config_cache_access(runtime::Runtime rt) {
    return std::make_shared<const ConfigCacheAccess>(std::move(rt));
}

}  // namespace vexarin::strategy
