// VexarinApp: the application object that owns the long-lived services of the
// native side. The registry holds it behind an async mutex.
#pragma once

#include <memory>

#include "app/app_config.hpp"
#include "core/async_mutex.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::wallet {
class BinanceWebSocket;
}
namespace vexarin::balances {
class BalanceService;
}

namespace vexarin::app {

struct VexarinApp {
    std::shared_ptr<database_pool::DatabasePool> db_pool;
    std::shared_ptr<wallet::BinanceWebSocket> binance_ws;
    std::shared_ptr<balances::BalanceService> balance_service;  // empty when every creation attempt failed
    AppConfig app_config;
};

using SharedApp = std::shared_ptr<core::Mutex<VexarinApp>>;

}  // namespace vexarin::app
