/*
 * Answers the settings screens' trading configuration commands from the database. The command
 * functions here first look up the pool, then await a read or save job and put a prefix before the
 * text of a failed one. The two that save a strategy store it first and then await
 * apply_saved_settings, so the running system follows what the database holds. Registration binds
 * them, together with update_global_trading_config, to one shared set of services.
 */
#include "manual/trading_config_commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "manual/trading_config_jobs.hpp"
#include "model/trading_config.hpp"
#include "shell/router.hpp"
#include "strategy/entry_readiness.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "strategy/strategy_manager.hpp"

namespace vexarin::manual {
namespace {

using core::Json;
using core::Result;
using core::Status;
using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

const core::Logger LOG{"vexarin::manual::trading_config"};

constexpr std::string_view kAppNotInitialized = "App not initialized";

// The stored configuration of a get_trading_configuration document, when
// every part of it reads.
std::optional<model::TradingConfiguration> configuration_of(const Json& document) {
    model::TradingConfiguration configuration;
    // A missing key reads as null, which the check below turns into nullopt just like a value of
    // the wrong type.
    auto global = model::GlobalTradingConfig::from_json(document.value("global_config", Json()));
    const Json active = document.value("active_strategy", Json());
    const Json strategies = document.value("strategy_configs", Json());
    if (!global || !active.is_string() || !strategies.is_object()) return std::nullopt;
    configuration.global = std::move(global).value();
    configuration.active_strategy = active.get<std::string>();
    // emplace keeps an entry that already exists, so any strategy the fresh object came with would
    // otherwise win over the stored one of the same name.
    configuration.strategies.clear();
    for (const auto& [name, value] : strategies.items()) {
        auto params = model::StrategyParameters::from_json(value);
        // One strategy that does not parse gives up the whole configuration, even when it is not
        // the active one.
        if (!params) return std::nullopt;
        configuration.strategies.emplace(name, std::move(params).value());
    }
    return configuration;
}

// Answers null when the runtime offers no pool function or the function yields no pool; callers
// turn both into the same error. The shared pointer they receive keeps the pool alive across their
// own awaits.
core::Task<PoolPtr> find_pool(const SettingsCommandServices& services) {
    if (!services.runtime.owned_pool) co_return nullptr;
    auto task = services.runtime.owned_pool();
    co_return co_await std::move(task);
}

}  // namespace

// The stored document is the answer, and the readiness entry is an extra: when the document does
// not parse as a configuration, it still goes out, only without "entry_readiness".
core::Task<Result<Json>> get_trading_configuration(const SettingsCommandServices& services) {
    auto pool_task = find_pool(services);
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return core::make_error(std::string(kAppNotInitialized));
    auto read_task = pool->request(jobs::GetTradingConfiguration{});
    auto document = co_await std::move(read_task);
    if (!document) co_return core::make_error("Failed to get trading configuration: " + document.error());
    const Json& global = (*document)["global_config"];
    // Indexing the mutable document with an absent key inserts null, so the type is checked before
    // anything is looked up inside.
    if (global.is_object()) {
        if (auto mode = global.find("trading_mode"); mode != global.end() && mode->is_string()) {
            LOG.info("📊 [CONFIG-GET] Current trading mode from DB: {}", core::log_text(mode->get<std::string>()));
        }
    }
    // Whether the active strategy can buy at all with the stored data mode,
    // for the page to say what to change when it cannot.
    if (const auto configuration = configuration_of(*document)) {
        (*document)["entry_readiness"] = Json(strategy::entry_readiness(*configuration));
    }
    co_return std::move(document).value();
}

core::Task<Result<Json>> get_strategy_config(const SettingsCommandServices& services, std::string name) {
    auto pool_task = find_pool(services);
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return core::make_error(std::string(kAppNotInitialized));
    // The job gets a copy of the name, which is still needed for the "not found" text.
    auto read_task = pool->request(strategy::jobs::GetStrategyConfig{name});
    auto params = co_await std::move(read_task);
    // Two layers to unwrap: the outer result says whether the read worked, the inner optional
    // whether the strategy has a row. They answer different errors.
    if (!params) co_return core::make_error("Failed to get strategy config: " + params.error());
    if (!*params) co_return core::make_error("Strategy '" + name + "' not found");
    co_return Json(**params);
}

// Parses, checks, stores and applies, in that order, so a configuration refused by either of the
// first two steps leaves the stored row untouched.
core::Task<Status> update_strategy_config(const SettingsCommandServices& services, std::string name, Json config) {
    auto pool_task = find_pool(services);
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return Status::failure(std::string(kAppNotInitialized));
    auto params = model::StrategyParameters::from_json(config);
    if (!params) co_return Status::failure("Invalid strategy config format: " + params.error());
    // Parameters that the trading system's start would refuse are refused here,
    // before they are stored: a start never finds itself without a strategy.
    if (auto usable = strategy::check_strategy_parameters(name, *params); !usable) {
        co_return Status::failure("Invalid strategy config: " + usable.error());
    }
    // Name and parameters are moved into the job here; neither may be used after this line.
    auto save_task = pool->request(strategy::jobs::SaveStrategyConfig{std::move(name), std::move(params).value()});
    auto saved = co_await std::move(save_task);
    if (!saved) co_return Status::failure("Failed to save strategy config: " + saved.error());
    // Runs only after the save succeeded, because it is the stored settings that get applied. An
    // error from this step therefore does not mean the save was undone: the new row stays.
    auto apply_task = apply_saved_settings(services);
    co_return co_await std::move(apply_task);
}

// Overwrites the strategy's stored row with its built-in parameters and answers them, so the page
// can show the new values without another read.
core::Task<Result<Json>> reset_strategy_to_defaults(const SettingsCommandServices& services, std::string name) {
    auto pool_task = find_pool(services);
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return core::make_error(std::string(kAppNotInitialized));
    const auto defaults = model::default_strategies();
    const auto found = defaults.find(name);
    // An unknown name ends here, before any write, so a reset cannot create a row for a strategy
    // that has no defaults.
    if (found == defaults.end()) co_return core::make_error("Strategy '" + name + "' has no default parameters");
    model::StrategyParameters params = found->second;
    // The job receives copies, since the name is logged and the parameters are answered after the
    // save.
    auto save_task = pool->request(strategy::jobs::SaveStrategyConfig{name, params});
    auto saved = co_await std::move(save_task);
    if (!saved) co_return core::make_error("Failed to reset strategy config: " + saved.error());
    auto apply_task = apply_saved_settings(services);
    // A failure here is answered as an error although the defaults are already stored; the log
    // line and the parameters come only when both steps succeeded.
    if (auto applied = co_await std::move(apply_task); !applied) co_return applied.take_error();
    LOG.info("🔄 [STRATEGY-RESET] Strategy {} reset to its default parameters", core::log_text(name));
    co_return Json(params);
}

// Reads the mode from the database, not from the running trading system. "verified" is a constant
// true that is reached only after a configuration was found, so every other outcome is an error,
// never a false.
core::Task<Result<Json>> verify_trading_mode(const SettingsCommandServices& services) {
    auto pool_task = find_pool(services);
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return core::make_error(std::string(kAppNotInitialized));
    auto read_task = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(read_task);
    if (!config) co_return core::make_error("Failed to get config: " + config.error());
    if (!*config) co_return core::make_error("No configuration found");
    // Refers into the local result, which stays in the coroutine's frame until the answer is
    // built.
    const model::GlobalTradingConfig& stored = **config;
    LOG.info("🔍 [VERIFY-MODE] Trading mode verified: {}", core::log_text(stored.trading_mode));
    // Without a clock function in the runtime the timestamp is 0.
    co_return Json{{"timestamp", services.runtime.now_millis ? services.runtime.now_millis() : 0},
                   {"trading_enabled", stored.trading_enabled},
                   {"trading_mode", stored.trading_mode},
                   {"verified", true}};
}

core::Task<Result<std::vector<std::string>>> list_available_strategies(const SettingsCommandServices& services) {
    auto pool_task = find_pool(services);
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return core::make_error(std::string(kAppNotInitialized));
    auto read_task = pool->request(database_pool::GetAllStrategyConfigs{});
    auto all = co_await std::move(read_task);
    if (!all) co_return core::make_error("Failed to get strategies: " + all.error());
    std::vector<std::string> names;
    names.reserve(all->size());
    // Only the names are kept, moved out of the local result in the order the read delivered them.
    // With no stored strategies the answer is an empty list, not an error.
    for (auto& entry : *all) names.push_back(std::move(entry.first));
    co_return names;
}

void register_trading_config_commands(shell::CommandRouter& router, SettingsCommandServices services) {
    // The command functions take the services by reference and use them inside coroutines, so the
    // set must outlive each running task. The handlers' shared pointers hold it for as long as the
    // handlers exist.
    auto shared = std::make_shared<const SettingsCommandServices>(std::move(services));
    router.add_async("get_trading_configuration", [shared] { return get_trading_configuration(*shared); });
    router.add_async("get_strategy_config", {"strategyName"},
                     [shared](std::string name) { return get_strategy_config(*shared, std::move(name)); });
    // The command answers a bare status, so this handler is itself a coroutine that turns success
    // into JSON null. It reads the captured pointer from the lambda object, not from a copy in its
    // frame, so that object must still exist when the body runs.
    router.add_async("update_strategy_config", {"strategyName", "config"},
                     [shared](std::string name, Json config) -> core::Task<Result<Json>> {
                         auto task = update_strategy_config(*shared, std::move(name), std::move(config));
                         auto done = co_await std::move(task);
                         if (!done) co_return done.take_error();
                         co_return Json(nullptr);
                     });
    router.add_async("reset_strategy_to_defaults", {"strategyName"},
                     [shared](std::string name) { return reset_strategy_to_defaults(*shared, std::move(name)); });
    router.add_async("verify_trading_mode", [shared] { return verify_trading_mode(*shared); });
    router.add_async("list_available_strategies", [shared] { return list_available_strategies(*shared); });
    router.add_async("update_global_trading_config", {"config"},
                     [shared](Json config) -> core::Task<Result<Json>> {
                         auto task = update_global_trading_config(*shared, std::move(config));
                         auto done = co_await std::move(task);
                         if (!done) co_return done.take_error();
                         co_return Json(nullptr);
                     });
}

}  // namespace vexarin::manual
