// VexarinApp: the application object that owns the long-lived services of the
// native side. The registry holds it behind an async mutex.
//
//   auto created = co_await create_vexarin_app(deps);     // pool, archive, feed client
//   auto app = std::make_shared<core::Mutex<VexarinApp>>(std::move(*created));
//   co_await start_vexarin_app(**guard, handle, deps);     // loading phases, feed, tasks
//
// Every creation, start and registration goes through create_start_register
// (app/app_creation.hpp), which holds the one creation lock of the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/app_config.hpp"
#include "core/async_mutex.hpp"
#include "core/broadcast.hpp"

namespace vexarin::database {
class Database;
class RugPullArchive;
}  // namespace vexarin::database
namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::feed {
class FeedClient;
}
namespace vexarin::wallet {
class BinanceWebSocket;
}
namespace vexarin::balances {
class BalanceService;
}

namespace vexarin::app {

// What the feed's notification callback sends on the object's shutdown channel.
struct ShutdownSignal {};
inline constexpr std::size_t SHUTDOWN_CHANNEL_CAPACITY = 256;

struct VexarinApp {
    std::shared_ptr<database_pool::DatabasePool> db_pool;
    // A connection of the object's own to the main database file.
    std::shared_ptr<core::Mutex<database::Database>> app_database;
    std::shared_ptr<database::RugPullArchive> rugpulls_db;
    // Present after creation; the start takes it out to run it.
    std::shared_ptr<feed::FeedClient> websocket_client;
    std::shared_ptr<wallet::BinanceWebSocket> binance_ws;
    std::shared_ptr<balances::BalanceService> balance_service;  // empty when every creation attempt failed
    AppConfig app_config;
    // Empty after creation; the start puts a new sender in.
    std::optional<core::Broadcast<ShutdownSignal>> shutdown_tx;
};

using SharedApp = std::shared_ptr<core::Mutex<VexarinApp>>;

}  // namespace vexarin::app
