/*
 * Creates, starts and registers the application object, then launches the work that depends on it.
 * init_app_internal and init_app both start the heartbeat, call create_start_register, and spawn
 * their follow-up tasks only when that call made the object. create_start_register registers last,
 * so a failure on the way leaves the registry empty and a later call can try again.
 */
#include "app/app_creation.hpp"

#include <utility>

#include "app/runtime_env.hpp"
#include "app/settings.hpp"
#include "app/setup_commands.hpp"
#include "app/startup_tasks.hpp"
#include "app/state.hpp"
#include "app/telegram_wiring.hpp"
#include "cache/candle_manager.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "manual/settings_commands.hpp"
#include "radar/cached_tokens.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app"};

// Copies the two RPC URLs of the settings into the environment. URLs carry
// API keys: only their scheme and host reach the log.
void copy_rpc_settings_into_environment() {
    auto loaded = load_config_from_file();
    if (!loaded) {
        LOG.warn("⚠️ Could not load config file, using default environment: {}", loaded.error());
        return;
    }
    for (std::string_view name : {kHeliusRpcUrl, kQuicknodeRpcUrl}) {
        auto it = loaded->find(std::string(name));
        // The trimming is only for this test; a value that passes is handed on untrimmed.
        if (it == loaded->end() || core::trim(it->second).empty()) continue;
        // A refused URL is logged and the loop goes on, so one bad entry does not keep the other
        // from being set.
        if (auto set = set_rpc_url(name, it->second); !set) {
            LOG.warn("⚠️ {} from config not used: {}", name, set.error());
            continue;
        }
        LOG.info("🔗 Loaded {} from config: {}", name, core::redact_url(it->second));
    }
}

// Failures are only logged: init_app_internal still answers APP_INITIALIZED without a candle
// manager.
core::Task<void> install_candle_manager(runtime::Runtime rt) {
    auto pool = rt.current_pool();
    if (!pool) {
        LOG.warn("⚠️ Database pool not available for CandleManager initialization");
        co_return;
    }
    auto installed =
        co_await cache::initialize_candle_manager(rt.executor, pool, cache::production_candle_manager_services(rt));
    if (!installed) LOG.error("❌ CandleManager initialization failed: {}", installed.error());
}

}  // namespace

core::Task<core::Result<AppCreation>> create_start_register(const AppServices& services) {
    core::Clock& clock = *services.rt.clock;
    // The guard lives until this coroutine ends, across every co_await below, so no other caller
    // can get between the test and the registration.
    auto creation = co_await app_creation_lock().try_lock_for(APP_CREATION_WAIT, clock);
    if (!creation) co_return core::Error{std::string(APP_LOCK_TIMEOUT)};

    // Has to come after the lock. Tested earlier, a caller that then waited would miss the object
    // registered meanwhile and create a second one.
    if (state::get_app_clone()) co_return AppCreation::already_registered;

    auto created = co_await create_vexarin_app(services);
    if (!created) co_return created.take_error();
    auto app = std::make_shared<core::Mutex<VexarinApp>>(std::move(*created));
    auto guard = co_await app->try_lock_for(APP_OBJECT_LOCK_WAIT, clock);
    if (!guard) co_return core::Error{std::string(APP_LOCK_TIMEOUT)};

    // Looked up before the start, so a missing handle ends the call with none of the start's tasks
    // spawned.
    auto handle = services.rt.current_app_handle();
    if (!handle) co_return core::Error{std::string(APP_HANDLE_MISSING)};
    auto started = co_await start_vexarin_app(**guard, handle, services);
    if (!started) co_return core::Error{started.error()};
    // Released before the object is published, so whoever finds it in the registry can lock it at
    // once.
    guard.reset();
    state::set_app(std::move(app));
    co_return AppCreation::created;
}

// The services are taken by value: the coroutine keeps its own copy, and the reference rt stays
// valid across the suspensions.
core::Task<core::Result<std::string>> init_app_internal(AppServices services) {
    const runtime::Runtime& rt = services.rt;
    // Comes before the creation, so that whatever the creation starts finds the URLs in the
    // environment.
    copy_rpc_settings_into_environment();
    ensure_activity_heartbeat(rt.executor, *rt.clock);

    auto outcome = co_await create_start_register(services);
    if (!outcome) co_return outcome.take_error();
    if (*outcome == AppCreation::already_registered) co_return std::string(APP_ALREADY_INITIALIZED);

    if (auto handle = rt.current_app_handle()) {
        asio::co_spawn(rt.executor, run_startup_trade_repair(handle, rt), asio::detached);
    }
    asio::co_spawn(rt.executor, run_maintenance_sweep(rt), asio::detached);
    co_await install_candle_manager(rt);
    co_return std::string(APP_INITIALIZED);
}

// Unlike init_app_internal, this copies no RPC URLs and starts no trade repair, maintenance sweep
// or candle manager.
core::Task<core::Result<std::string>> init_app(AppServices services) {
    ensure_activity_heartbeat(services.rt.executor, *services.rt.clock);
    auto outcome = co_await create_start_register(services);
    if (!outcome) co_return outcome.take_error();
    if (*outcome == AppCreation::already_registered) co_return std::string(APP_ALREADY_INITIALIZED);
    asio::co_spawn(services.rt.executor, load_telegram_after_init(services.rt), asio::detached);
    // The callback holds its own copy of rt, because the detached task can outlive this coroutine
    // and its services.
    asio::co_spawn(services.rt.executor,
                   manual::run_token_subscription_startup([rt = services.rt] { return radar::get_cached_tokens(rt); },
                                                          *services.rt.clock),
                   asio::detached);
    co_return std::string(APP_INITIALIZED);
}

bool first_run_setup_pending() {
    auto needed = setup_needed();
    return needed && *needed;
}

void register_app_start_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    router.add_async("init_app", [rt]() -> core::Task<core::Result<std::string>> {
        // Asked anew at each call, so the command starts working once the setup is done, without
        // being registered again.
        auto looking = setup_needed_on_pool();
        if (auto needed = co_await std::move(looking); needed && *needed) {
            co_return core::Error{std::string(APP_SETUP_PENDING)};
        }
        auto initializing = init_app(production_app_services(rt));
        co_return co_await std::move(initializing);
    });
}

}  // namespace vexarin::app
