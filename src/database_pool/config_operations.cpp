#include "database_pool/config_operations.hpp"

#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {

core::Task<core::Result<std::optional<core::Json>>> get_custom_config(DatabasePool& pool, std::string key) {
    using Value = std::optional<core::Json>;
    if (auto kept = pool.read_caches().custom_config(key)) co_return std::move(*kept);
    auto make = [key = std::move(key)](Reply<Value> reply) mutable {
        return GetCustomConfig{std::move(key), std::move(reply)};
    };
    // The configuration family reports its own texts.
    auto task =
        pool.request<Value>(Channel::read, std::move(make), {POOL_NOT_AVAILABLE, "Get config operation timeout"});
    co_return co_await std::move(task);
}

core::Task<core::Status> save_custom_config(DatabasePool& pool, std::string key, core::Json value) {
    auto make = [key = std::move(key), value = std::move(value)](Reply<void> reply) mutable {
        return SaveCustomConfig{std::move(key), std::move(value), std::move(reply)};
    };
    auto task = pool.request<void>(Channel::write, std::move(make), {POOL_NOT_AVAILABLE, "Save config operation timeout"});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<std::string>>> get_active_strategy(DatabasePool& pool) {
    auto make = [](Reply<std::optional<std::string>> reply) { return GetActiveStrategy{std::move(reply)}; };
    auto task = pool.request<std::optional<std::string>>(Channel::read, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<model::StrategyParameters>>> get_strategy_config(DatabasePool& pool,
                                                                                          std::string name) {
    using Value = std::optional<model::StrategyParameters>;
    auto make = [name = std::move(name)](Reply<Value> reply) mutable {
        return GetStrategyConfig{std::move(name), std::move(reply)};
    };
    auto task = pool.request<Value>(Channel::read, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Status> set_active_strategy(DatabasePool& pool, std::string name) {
    auto make = [name = std::move(name)](Reply<void> reply) mutable {
        return SetActiveStrategy{std::move(name), std::move(reply)};
    };
    auto task = pool.request<void>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Status> save_strategy_config(DatabasePool& pool, std::string name, model::StrategyParameters params) {
    auto make = [name = std::move(name), params = std::move(params)](Reply<void> reply) mutable {
        return SaveStrategyConfig{std::move(name), std::move(params), std::move(reply)};
    };
    auto task = pool.request<void>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<StrategyConfigList>> get_all_strategy_configs(DatabasePool& pool) {
    auto make = [](Reply<StrategyConfigList> reply) { return GetAllStrategyConfigs{std::move(reply)}; };
    auto task = pool.request<StrategyConfigList>(Channel::read, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<model::GlobalTradingConfig>>> get_global_trading_config(DatabasePool& pool) {
    using Value = std::optional<model::GlobalTradingConfig>;
    if (auto kept = pool.read_caches().global_config()) co_return std::move(*kept);
    auto make = [](Reply<Value> reply) { return GetGlobalTradingConfig{std::move(reply)}; };
    auto task = pool.request<Value>(Channel::read, std::move(make));
    co_return co_await std::move(task);
}

core::Task<core::Status> save_global_trading_config(DatabasePool& pool, model::GlobalTradingConfig config) {
    auto make = [config = std::move(config)](Reply<void> reply) mutable {
        return SaveGlobalTradingConfig{std::move(config), std::move(reply)};
    };
    auto task = pool.request<void>(Channel::write, std::move(make));
    co_return co_await std::move(task);
}

}  // namespace vexarin::database_pool
