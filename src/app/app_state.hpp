// The application's registration points and flags, held by the process state
// (core/process_state.hpp); app/state.hpp is how the rest of app/ reads them.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/vexarin_app.hpp"
#include "core/slot.hpp"

namespace vexarin::shell {
class AppHandle;
}
namespace vexarin::balances {
class RealtimeBalanceManager;
}

namespace vexarin::app {

struct AppState {
    static constexpr std::int64_t kUnsetStartup = INT64_MIN;

    core::Slot<core::Mutex<VexarinApp>> app;
    core::Slot<shell::AppHandle> app_handle;
    core::Slot<database_pool::DatabasePool> db_pool;
    core::Slot<balances::RealtimeBalanceManager> realtime_balance;
    std::atomic<std::int64_t> startup_time{kUnsetStartup};  // Unix milliseconds of the first set_app
    std::atomic<bool> dashboard_active{true};
};

AppState& app_state();

}  // namespace vexarin::app
