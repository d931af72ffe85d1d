// Building and starting the application object.
//
// create_vexarin_app reads the settings, opens (or reuses) the database pool,
// opens the object's own connection and the rug-pull archive and builds the
// feed client, sending the four "Loading Database" steps of the loading
// dialog, and starts the SOL/USD price feed, which from then on prices every
// token rebuild. start_vexarin_app runs the loading phases with the start-up
// cleanup, then launches the feed supervisor and the background tasks
// (app/background_tasks.hpp). The balance ledger is created with the object
// and probed first thing by the start (app/balance_startup.hpp); the realtime
// balance manager starts right after it (app/balance_wiring.hpp). Services
// that later subsystems bring (trading system) are skipped with one Info line
// each until they are plugged in.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/vexarin_app.hpp"
#include "balances/balance_service.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::feed {
class FeedClient;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

// What creating and starting an object reach; production_app_services()
// wires the running system, tests put fakes in.
struct AppServices {
    runtime::Runtime rt;
    std::function<AppConfig()> read_config = [] { return AppConfig::from_env(); };
    // The registered pool, or a new one on the path, registered.
    std::function<core::Result<std::shared_ptr<database_pool::DatabasePool>>(const std::filesystem::path&)> open_pool;
    // The object's own connection to the same file.
    std::function<core::Result<std::shared_ptr<core::Mutex<database::Database>>>(const std::filesystem::path&)>
        open_app_database;
    std::function<core::Result<std::shared_ptr<database::RugPullArchive>>()> open_archive;
    std::function<std::shared_ptr<feed::FeedClient>(std::string url, std::shared_ptr<database_pool::DatabasePool>)>
        make_feed_client;
    // The SOL/USD price feed, already streaming from the configured URL (none
    // when it is empty); unset: a feed without a stream.
    std::function<std::shared_ptr<wallet::BinanceWebSocket>(const AppConfig&)> open_sol_price_feed;
    // One attempt at creating the balance ledger; unset: BalanceService::create.
    std::function<core::Task<core::Result<std::shared_ptr<balances::BalanceService>>>(balances::BalanceServiceDeps)>
        create_balance_service;
};

// The running system's services on `rt`.
AppServices production_app_services(const runtime::Runtime& rt);

// Errors: the pool's or the connection's open error, or "Rug pulls database
// initialization failed: {e}". A pool opened here stays registered when a
// later step fails.
core::Task<core::Result<VexarinApp>> create_vexarin_app(const AppServices& services);

// Never fails: every step logs its failure and the next one runs. Takes the
// feed client out of `app` and runs it under the supervisor; puts a new
// sender into shutdown_tx.
core::Task<core::Status> start_vexarin_app(VexarinApp& app, std::shared_ptr<shell::AppHandle> handle,
                                           const AppServices& services);

}  // namespace vexarin::app
