// The global registry: process-wide slots for the singletons that most
// subsystems need but that come into being at different moments of start-up.
//
// Getters never wait. Each slot has its own short lock held only to copy or
// replace a reference; getters that reach into the application object try its
// async mutex once and answer empty when it is busy. Callers cope with empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/vexarin_app.hpp"
#include "core/slot.hpp"

namespace vexarin::shell {
class AppHandle;
}
namespace vexarin::balances {
class RealtimeBalanceManager;
}
namespace vexarin::feed {
class AntiCloneFilter;
}

namespace vexarin::app::state {

template <typename T>
using Slot = core::Slot<T>;

// The application object: the latest one registered.
void set_app(SharedApp app);
SharedApp get_app_clone();

// The desktop framework's application handle (events, windows).
void set_app_handle(std::shared_ptr<shell::AppHandle> handle);
std::shared_ptr<shell::AppHandle> get_app_handle_clone();

// The database pool: the slot first, then the application object's own pool
// when its lock is free at this instant.
void set_db_pool_global(std::shared_ptr<database_pool::DatabasePool> pool);
std::shared_ptr<database_pool::DatabasePool> get_db_pool_clone();

void set_realtime_balance(std::shared_ptr<balances::RealtimeBalanceManager> manager);
std::shared_ptr<balances::RealtimeBalanceManager> get_realtime_balance_clone();

// Fields of the application object, without waiting for it.
std::shared_ptr<wallet::BinanceWebSocket> get_binance_ws_clone();
std::shared_ptr<balances::BalanceService> get_balance_service_clone();

// The clone filter's slot; the filter itself fills it on first use.
Slot<feed::AntiCloneFilter>& anti_clone_filter_slot();

// Unix milliseconds of the first set_app; nothing before it.
std::optional<std::int64_t> app_startup_time();

// Whether the dashboard is shown (set by the front end).
bool dashboard_active();
// Stores the flag and returns the previous value.
bool set_dashboard_active(bool active);

}  // namespace vexarin::app::state
