/*
 * Keeps the process's shared singletons in one AppState: setters replace the reference in a slot,
 * getters hand out a shared pointer that may be null. Lookups of the application object's fields
 * go through read_app_field, which fetches the registered object and tries its mutex once. Before
 * set_app those lookups find nothing. The start time and dashboard flag are atomics beside the
 * slots.
 */
#include "app/state.hpp"

#include "app/app_state.hpp"
#include "core/wall_clock.hpp"
#include "core/process_state.hpp"
#include "core/log.hpp"
#include "feed/anti_clone_filter.hpp"

namespace vexarin::app {

AppState& app_state() { return core::state<AppState>(); }

}  // namespace vexarin::app

namespace vexarin::app::state {
namespace {

const core::Logger LOG{"vexarin::app::state"};

Slot<core::Mutex<VexarinApp>>& app_slot() { return app_state().app; }
Slot<shell::AppHandle>& app_handle_slot() { return app_state().app_handle; }
Slot<database_pool::DatabasePool>& db_pool_slot() { return app_state().db_pool; }
Slot<balances::RealtimeBalanceManager>& realtime_balance_slot() { return app_state().realtime_balance; }

// Reads one field of the application object if nobody holds it right now.
template <typename Field>
auto read_app_field(Field field) -> decltype(field(std::declval<VexarinApp&>())) {
    SharedApp app = get_app_clone();
    if (!app) return {};
    // Declared after app, so it unlocks before this reference goes, which may be the last one
    // keeping the mutex alive.
    auto guard = app->try_lock();
    // An empty result can mean a busy object, not only an unset field.
    if (!guard) return {};
    return field(**guard);
}

}  // namespace

void set_app(SharedApp app) {
    std::int64_t expected = AppState::kUnsetStartup;
    // Succeeds only while the time is unset: calls at 1000 and 5000 leave 1000, though the second
    // still replaces the application object.
    app_state().startup_time.compare_exchange_strong(expected, core::now_millis());
    app_slot().set(std::move(app));
}

SharedApp get_app_clone() { return app_slot().get(); }

void set_app_handle(std::shared_ptr<shell::AppHandle> handle) { app_handle_slot().set(std::move(handle)); }

std::shared_ptr<shell::AppHandle> get_app_handle_clone() { return app_handle_slot().get(); }

void set_db_pool_global(std::shared_ptr<database_pool::DatabasePool> pool) { db_pool_slot().set(std::move(pool)); }

std::shared_ptr<database_pool::DatabasePool> get_db_pool_clone() {
    if (auto pool = db_pool_slot().get()) return pool;
    return read_app_field([](VexarinApp& a) { return a.db_pool; });
}

void set_realtime_balance(std::shared_ptr<balances::RealtimeBalanceManager> manager) {
    realtime_balance_slot().set(std::move(manager));
    LOG.info("💰 [STATE] Realtime balance manager registered globally");
}

std::shared_ptr<balances::RealtimeBalanceManager> get_realtime_balance_clone() {
    return realtime_balance_slot().get();
}

std::shared_ptr<wallet::BinanceWebSocket> get_binance_ws_clone() {
    return read_app_field([](VexarinApp& a) { return a.binance_ws; });
}

std::shared_ptr<balances::BalanceService> get_balance_service_clone() {
    return read_app_field([](VexarinApp& a) { return a.balance_service; });
}

// The feed owns the process's clone filter; the registry shows its slot.
Slot<feed::AntiCloneFilter>& anti_clone_filter_slot() { return feed::anti_clone_filter_slot(); }

std::optional<std::int64_t> app_startup_time() {
    // Loaded once, so the value tested is the value returned.
    const std::int64_t t = app_state().startup_time.load();
    if (t == AppState::kUnsetStartup) return std::nullopt;
    return t;
}

bool dashboard_active() { return app_state().dashboard_active.load(); }

// One atomic step: of two simultaneous calls turning false to true, only one gets false back.
bool set_dashboard_active(bool active) { return app_state().dashboard_active.exchange(active); }

}  // namespace vexarin::app::state
