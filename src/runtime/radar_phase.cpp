/*
 * Parks trades in a bounded list while a shared flag is up and hands them out in batches. Callers
 * that find the list full sleep on oneshot channels, which a drain or the lowering of the flag
 * wakes.
 */
#include "runtime/radar_phase.hpp"

#include <utility>

#include "core/process_state.hpp"
#include "events/token_update_event.hpp"

namespace vexarin::runtime {

// One flag for the radar and the token update emitter, which reads it itself.
std::atomic<bool>& radar_initialization_in_progress() { return events::radar_initialization_in_progress(); }

// A capacity of 0 would make hold() answer full for as long as the flag is up, so it becomes 1.
HeldRadarTrades::HeldRadarTrades(std::atomic<bool>& initializing, std::size_t capacity)
    : initializing_(initializing), capacity_(capacity == 0 ? 1 : capacity) {}

// The trade is moved from only when held; after passed or full the caller still has it intact.
HeldRadarTrades::Hold HeldRadarTrades::hold(model::RawTransaction& trade) {
    std::lock_guard lock(mutex_);
    if (!initializing_.load(std::memory_order_acquire)) return Hold::passed;
    if (trades_.size() >= capacity_) return Hold::full;
    trades_.push_back(std::move(trade));
    return Hold::held;
}

core::Task<void> HeldRadarTrades::wait_for_room() {
    auto [sender, receiver] = core::oneshot<void>();
    {
        std::lock_guard lock(mutex_);
        // Checked again under the lock: a drain since hold() answered full would otherwise leave
        // this waiter asleep with room in the list.
        if (!initializing_.load(std::memory_order_acquire) || trades_.size() < capacity_) co_return;
        waiters_.push_back(std::move(sender));
    }
    (void)co_await receiver.receive();
}

// Called until it answers empty: with 3 trades held and 1 more arriving meanwhile, the calls give
// 3, 1 and 0, and the last lowers the flag.
std::vector<model::RawTransaction> HeldRadarTrades::take_or_end() {
    std::lock_guard lock(mutex_);
    std::vector<model::RawTransaction> batch(std::make_move_iterator(trades_.begin()),
                                             std::make_move_iterator(trades_.end()));
    trades_.clear();
    if (batch.empty()) initializing_.store(false, std::memory_order_release);
    wake_waiters_locked();
    return batch;
}

void HeldRadarTrades::end() {
    std::lock_guard lock(mutex_);
    initializing_.store(false, std::memory_order_release);
    wake_waiters_locked();
}

std::vector<model::RawTransaction> HeldRadarTrades::take_leftovers() {
    std::lock_guard lock(mutex_);
    if (initializing_.load(std::memory_order_acquire) || trades_.empty()) return {};
    std::vector<model::RawTransaction> batch(std::make_move_iterator(trades_.begin()),
                                             std::make_move_iterator(trades_.end()));
    trades_.clear();
    return batch;
}

std::size_t HeldRadarTrades::size() const {
    std::lock_guard lock(mutex_);
    return trades_.size();
}

// Needs mutex_ held. It wakes every waiter and reserves no room, so a woken caller has to try
// hold() again.
void HeldRadarTrades::wake_waiters_locked() {
    for (auto& waiter : waiters_) waiter.send();
    waiters_.clear();
}

HeldRadarTrades& held_radar_trades() {
    struct Cell {
        HeldRadarTrades held{radar_initialization_in_progress()};
    };
    return core::state<Cell>().held;
}

}  // namespace vexarin::runtime
