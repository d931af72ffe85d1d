// RealtimeBalanceManager: the one answer of the process to "what are the
// balance and the P&L of the current trading mode right now".
//
//   auto manager = balances::RealtimeBalanceManager::start(executor, sources);
//   manager->set_app_handle(handle);                     // events from now on
//   auto updating = manager->update_balance(balances::TradeOpened{id, 0.5});
//   auto snapshot = co_await std::move(updating);
//   auto current = co_await manager->get_snapshot();     // no event
//
// One worker task takes the requests in arrival order and serves each whole
// before the next: it computes a fresh snapshot (snapshot_calculation.hpp)
// and, for an update and once a handle is set, emits "realtime-balance-update"
// with the snapshot and then the trigger's own event (balance_trigger.hpp),
// before the caller hears the answer. A failed computation is answered as it
// is and emits nothing. A price monitor (price_monitor.hpp) asks for a
// recalculation when the cached price of a token held in an open trade moved.
//
// One change, one computation: a change that sets off a burst of requests (a
// close and the announcements that follow it) asks them through a view of the
// manager taken before it starts, and settles the view once its change is
// complete:
//
//   auto shared = manager->one_recalculation();          // handed to whoever announces the change
//   ... the change; requests through `shared` wait ...
//   auto settling = shared->settle();
//   auto snapshot = co_await std::move(settling);        // the one computation
//
// The view's requests wait until it is settled; settling computes one snapshot
// in the worker's arrival order, sends "realtime-balance-update" once, and
// answers every request of the view with it, those still to come as well (each
// with its own trigger's update_reason and event). release() settles without
// waiting, and computes only when a request waits or comes later; a view left
// unsettled keeps its requests waiting. Requests made on the manager itself
// are each computed afresh as before, also while a view's computation runs.
//
// Errors of the three calls: "Balance manager unavailable" once the worker has
// ended, "Operation cancelled" when a request was dropped unanswered, else the
// computation's own error (a view whose computation failed computes again for
// its next request). Dropping the last reference to the manager (not to a
// view) ends both tasks (the worker after the request it is serving).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "balances/balance_trigger.hpp"
#include "balances/snapshot_calculation.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/balance_snapshot.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::balances {

inline constexpr std::string_view MANAGER_UNAVAILABLE = "Balance manager unavailable";
inline constexpr std::string_view OPERATION_CANCELLED = "Operation cancelled";

struct RealtimeBalanceOptions {
    core::Clock* clock = &core::system_clock();
    // How often the price monitor looks at the open trades (the first look at once).
    core::Clock::duration price_period = std::chrono::seconds(5);
    bool watch_prices = true;
};

class RealtimeBalanceManager : public std::enable_shared_from_this<RealtimeBalanceManager> {
public:
    // Spawns the worker and, unless told otherwise, the price monitor on `executor`.
    static std::shared_ptr<RealtimeBalanceManager> start(core::Executor executor, BalanceSources sources,
                                                         RealtimeBalanceOptions options = {});
    ~RealtimeBalanceManager();
    RealtimeBalanceManager(const RealtimeBalanceManager&) = delete;
    RealtimeBalanceManager& operator=(const RealtimeBalanceManager&) = delete;

    // Queued for the worker without waiting; later handles replace earlier ones.
    core::Status set_app_handle(std::shared_ptr<shell::AppHandle> handle);
    // A fresh snapshot with the reason "Manual update"; emits nothing.
    core::Task<core::Result<model::RealtimeBalanceSnapshot>> get_snapshot();
    // A fresh snapshot for `trigger`, answered after its events went out.
    core::Task<core::Result<model::RealtimeBalanceSnapshot>> update_balance(BalanceUpdateTrigger trigger);

    // A view sharing one computation among its requests (above).
    std::shared_ptr<RealtimeBalanceManager> one_recalculation() const;
    // On a view: its computation, once; on the manager: update_balance(ManualUpdate{}).
    core::Task<core::Result<model::RealtimeBalanceSnapshot>> settle();
    // On a view: settles it without waiting. Nothing on the manager.
    void release();

    struct Worker;
    struct Shared;

private:
    RealtimeBalanceManager(std::shared_ptr<Worker> worker, std::shared_ptr<Shared> shared)
        : worker_(std::move(worker)), shared_(std::move(shared)) {}
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<Shared> shared_;  // null on the manager itself
};

// Where a command finds the running manager: null (or no function) when none runs.
using ManagerLookup = std::function<std::shared_ptr<RealtimeBalanceManager>()>;

// The running manager's snapshot; nothing without a manager or when it cannot
// compute one.
core::Task<std::optional<model::RealtimeBalanceSnapshot>> snapshot_if_running(const ManagerLookup& manager);

}  // namespace vexarin::balances
