#include "balances/realtime_balance.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "balances/price_monitor.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/oneshot.hpp"
#include "core/wakeup.hpp"
#include "events/realtime_balance_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::realtime_balance"};

using Snapshot = model::RealtimeBalanceSnapshot;
using Reply = core::OneshotSender<core::Result<Snapshot>>;

struct UpdateBalance {
    BalanceUpdateTrigger trigger;
    Reply reply;
};
struct GetSnapshot {
    Reply reply;
};
struct SetAppHandle {
    std::shared_ptr<shell::AppHandle> handle;
};
// A request through a view sharing one computation: an update with its
// trigger, or a snapshot request without one.
struct SharedRequest {
    std::shared_ptr<RealtimeBalanceManager::Shared> shared;
    std::optional<BalanceUpdateTrigger> trigger;
    Reply reply;
};
// The view's change is complete: its computation may be taken.
struct Settle {
    std::shared_ptr<RealtimeBalanceManager::Shared> shared;
    std::optional<Reply> reply;
};
using Operation = std::variant<UpdateBalance, GetSnapshot, SetAppHandle, SharedRequest, Settle>;

// The worker's unbounded queue. Its only waiter is the worker, whose wake-up
// lives in the worker's own frame: the queue may outlive the runtime the
// worker ran on (the registry keeps the manager to the end of the process)
// without reaching into it.
class OperationQueue {
public:
    // False once closed: `op` is dropped, and with it its reply.
    bool push(Operation op) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(op));
        if (waiter_ != nullptr) std::exchange(waiter_, nullptr)->notify();
        return true;
    }

    // Requests still queued are dropped: their callers hear "Operation cancelled".
    void close() {
        std::deque<Operation> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
        if (waiter_ != nullptr) std::exchange(waiter_, nullptr)->notify();
    }

    // The next request in arrival order; nothing once closed.
    core::Task<std::optional<Operation>> pop() {
        for (;;) {
            core::detail::Wakeup wake(co_await asio::this_coro::executor);
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    Operation op = std::move(items_.front());
                    items_.pop_front();
                    co_return op;
                }
                if (closed_) co_return std::nullopt;
                waiter_ = &wake;
            }
            struct Leave {
                OperationQueue& queue;
                core::detail::Wakeup& wake;
                ~Leave() {
                    std::lock_guard lock(queue.mutex_);
                    if (queue.waiter_ == &wake) queue.waiter_ = nullptr;
                }
            } leave{*this, wake};
            co_await wake.wait();
        }
    }

private:
    std::mutex mutex_;
    std::deque<Operation> items_;
    bool closed_ = false;
    core::detail::Wakeup* waiter_ = nullptr;
};

// Emission failures after the snapshot event change nothing.
void emit_quietly(const shell::AppHandle& app, const events::Event& event) {
    try {
        events::emit(app, event);
    } catch (const std::exception&) {
    }
}

void emit_snapshot_event(const shell::AppHandle& app, const Snapshot& s) {
    try {
        events::emit(app, events::realtime_balance_update(s));
    } catch (const std::exception& e) {
        LOG.warn("Failed to emit balance update: {}", e.what());
    }
}

// The event that follows the snapshot's for the trigger's kind, then the log line.
void emit_trigger_event(const shell::AppHandle& app, const BalanceUpdateTrigger& trigger, const Snapshot& s) {
    if (const auto* opened = std::get_if<TradeOpened>(&trigger)) {
        emit_quietly(app, events::balance_trade_opened(opened->trade_id, s));
    } else if (const auto* closed = std::get_if<TradeClosed>(&trigger)) {
        emit_quietly(app, events::balance_trade_closed(closed->trade_id, closed->pnl_sol, s));
    } else if (std::holds_alternative<PriceChange>(trigger)) {
        emit_quietly(app, events::balance_pnl_update(s));
    }
    LOG.info("💰 [BALANCE-EVENT] {} - Available: {} SOL, Locked: {} SOL, P&L: {} SOL", s.update_reason,
             core::format_float(s.available_sol), core::format_float(s.locked_sol),
             core::format_float(s.total_pnl_sol));
}

void emit_update_events(const shell::AppHandle& app, const BalanceUpdateTrigger& trigger, const Snapshot& s) {
    emit_snapshot_event(app, s);
    emit_trigger_event(app, trigger, s);
}

}  // namespace

// One view's computation and the requests waiting for it; the worker alone
// touches it.
struct RealtimeBalanceManager::Shared {
    struct Waiting {
        std::optional<BalanceUpdateTrigger> trigger;  // none: a snapshot request
        Reply reply;
    };
    bool settled = false;
    std::optional<Snapshot> snapshot;  // once computed
    std::uint64_t computed_at = 0;     // the worker's count of computations when it was
    std::vector<Waiting> waiting;
};

struct RealtimeBalanceManager::Worker {
    explicit Worker(BalanceSources s) : sources(std::move(s)) {}

    OperationQueue queue;  // unbounded: a request is never refused while the worker runs
    const BalanceSources sources;
    // Computations completed so far. A view's snapshot answers its later
    // requests only while it is the newest: once another request computed
    // after it, a late announcement of the view computes afresh rather than
    // send numbers older than the ones the page already has.
    std::uint64_t computed = 0;

    bool current(const Shared& shared) const { return shared.snapshot && shared.computed_at == computed; }

    bool send(Operation op) { return queue.push(std::move(op)); }

    // Requests in arrival order, each served whole before the next.
    static core::Task<void> run(std::shared_ptr<Worker> self) {
        std::shared_ptr<shell::AppHandle> app;
        for (;;) {
            auto next = self->queue.pop();
            std::optional<Operation> op = co_await std::move(next);
            if (!op) co_return;
            if (auto* set = std::get_if<SetAppHandle>(&*op)) {
                app = std::move(set->handle);
                LOG.info("💰 [REALTIME-BALANCE] App handle set for events");
            } else if (auto* get = std::get_if<GetSnapshot>(&*op)) {
                auto computing = calculate_balance_snapshot(self->sources, ManualUpdate{});
                core::Result<Snapshot> result = co_await std::move(computing);
                if (result) ++self->computed;
                get->reply.send(std::move(result));
            } else if (auto* update = std::get_if<UpdateBalance>(&*op)) {
                auto computing = calculate_balance_snapshot(self->sources, update->trigger);
                core::Result<Snapshot> result = co_await std::move(computing);
                if (result) ++self->computed;
                if (result && app) emit_update_events(*app, update->trigger, *result);
                update->reply.send(std::move(result));
            } else if (auto* request = std::get_if<SharedRequest>(&*op)) {
                Shared& shared = *request->shared;
                if (self->current(shared)) {
                    answer(app, *shared.snapshot, request->trigger, request->reply);
                    continue;
                }
                shared.snapshot.reset();
                shared.waiting.push_back({std::move(request->trigger), std::move(request->reply)});
                if (shared.settled) {
                    auto computing = compute_shared(self, shared, app);
                    co_await std::move(computing);
                }
            } else if (auto* settle = std::get_if<Settle>(&*op)) {
                Shared& shared = *settle->shared;
                shared.settled = true;
                if (settle->reply) {
                    if (self->current(shared)) {
                        answer(app, *shared.snapshot, std::nullopt, *settle->reply);
                        continue;
                    }
                    shared.snapshot.reset();
                    shared.waiting.push_back({std::nullopt, std::move(*settle->reply)});
                }
                if (!shared.snapshot && !shared.waiting.empty()) {
                    auto computing = compute_shared(self, shared, app);
                    co_await std::move(computing);
                }
            }
        }
    }

    // A view's request answered from its snapshot: the trigger's reason and event.
    static void answer(const std::shared_ptr<shell::AppHandle>& app, const Snapshot& shared,
                       const std::optional<BalanceUpdateTrigger>& trigger, Reply& reply) {
        Snapshot s = shared;
        if (trigger) {
            s.update_reason = update_reason(*trigger);
            if (app) emit_trigger_event(*app, *trigger, s);
        }
        reply.send(std::move(s));
    }

    // The view's one computation: "realtime-balance-update" once, then every
    // waiting request answered. A failed one is every waiting request's error
    // and leaves the view to compute again.
    static core::Task<void> compute_shared(std::shared_ptr<Worker> self, Shared& shared,
                                           std::shared_ptr<shell::AppHandle> app) {
        auto computing = calculate_balance_snapshot(self->sources, ManualUpdate{});
        core::Result<Snapshot> result = co_await std::move(computing);
        std::vector<Shared::Waiting> waiting = std::exchange(shared.waiting, {});
        if (!result) {
            for (auto& w : waiting) w.reply.send(result);
            co_return;
        }
        shared.snapshot = *result;
        shared.computed_at = ++self->computed;
        if (app) emit_snapshot_event(*app, *result);
        for (auto& w : waiting) answer(app, *result, w.trigger, w.reply);
    }

    core::Task<core::Result<Snapshot>> ask(Operation op, core::OneshotReceiver<core::Result<Snapshot>> answer) {
        if (!send(std::move(op))) co_return core::Error{std::string(MANAGER_UNAVAILABLE)};
        auto received = co_await answer.receive();
        if (!received) co_return core::Error{std::string(OPERATION_CANCELLED)};
        co_return std::move(*received);
    }
};

std::shared_ptr<RealtimeBalanceManager> RealtimeBalanceManager::start(core::Executor executor, BalanceSources sources,
                                                                      RealtimeBalanceOptions options) {
    auto worker = std::make_shared<Worker>(sources);
    std::shared_ptr<RealtimeBalanceManager> manager(new RealtimeBalanceManager(worker, nullptr));
    asio::co_spawn(executor, Worker::run(worker), asio::detached);
    if (options.watch_prices) {
        core::Clock& clock = options.clock ? *options.clock : core::system_clock();
        asio::co_spawn(executor, price_monitoring_loop(manager, std::move(sources), clock, options.price_period),
                       asio::detached);
    }
    LOG.info("💰 [REALTIME-BALANCE] Manager initialized");
    return manager;
}

RealtimeBalanceManager::~RealtimeBalanceManager() {
    if (!shared_) worker_->queue.close();
}

core::Status RealtimeBalanceManager::set_app_handle(std::shared_ptr<shell::AppHandle> handle) {
    if (!worker_->send(SetAppHandle{std::move(handle)})) return core::Status::failure(std::string(MANAGER_UNAVAILABLE));
    return core::Status::success();
}

core::Task<core::Result<Snapshot>> RealtimeBalanceManager::get_snapshot() {
    std::shared_ptr<Worker> worker = worker_;
    auto [reply, answer] = core::oneshot<core::Result<Snapshot>>();
    Operation op = shared_ ? Operation{SharedRequest{shared_, std::nullopt, std::move(reply)}}
                           : Operation{GetSnapshot{std::move(reply)}};
    auto asking = worker->ask(std::move(op), std::move(answer));
    co_return co_await std::move(asking);
}

core::Task<std::optional<Snapshot>> snapshot_if_running(const ManagerLookup& lookup) {
    auto manager = lookup ? lookup() : nullptr;
    if (!manager) co_return std::nullopt;
    auto computing = manager->get_snapshot();
    auto snapshot = co_await std::move(computing);
    if (!snapshot) co_return std::nullopt;
    co_return std::move(*snapshot);
}

core::Task<core::Result<Snapshot>> RealtimeBalanceManager::update_balance(BalanceUpdateTrigger trigger) {
    std::shared_ptr<Worker> worker = worker_;
    auto [reply, answer] = core::oneshot<core::Result<Snapshot>>();
    Operation op = shared_ ? Operation{SharedRequest{shared_, std::move(trigger), std::move(reply)}}
                           : Operation{UpdateBalance{std::move(trigger), std::move(reply)}};
    auto asking = worker->ask(std::move(op), std::move(answer));
    co_return co_await std::move(asking);
}

std::shared_ptr<RealtimeBalanceManager> RealtimeBalanceManager::one_recalculation() const {
    return std::shared_ptr<RealtimeBalanceManager>(new RealtimeBalanceManager(worker_, std::make_shared<Shared>()));
}

core::Task<core::Result<Snapshot>> RealtimeBalanceManager::settle() {
    if (!shared_) {
        auto updating = update_balance(ManualUpdate{});
        co_return co_await std::move(updating);
    }
    std::shared_ptr<Worker> worker = worker_;
    auto [reply, answer] = core::oneshot<core::Result<Snapshot>>();
    auto asking = worker->ask(Settle{shared_, std::move(reply)}, std::move(answer));
    co_return co_await std::move(asking);
}

void RealtimeBalanceManager::release() {
    if (shared_) (void)worker_->send(Settle{shared_, std::nullopt});
}

}  // namespace vexarin::balances
