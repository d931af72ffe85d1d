/*
 * Numbers the price updates in one sequence, keeps the latest in a ring and lets each receiver
 * read only its own mint's. A send stores the update and wakes that mint's waiters; a receiver
 * then polls from its own place, `next_`. The ring's mutex guards the slots, the waiter lists and
 * any `next_` a registered waiter has lent out.
 */
#include "trading/mint_updates.hpp"

#include <algorithm>
#include <utility>

#include "trading/price_bus.hpp"

namespace vexarin::trading {
namespace detail {

// At least one slot, since a slot is found by `number % ring.size()`.
MintRing::MintRing(std::size_t capacity) : ring(std::max<std::size_t>(capacity, 1)) {}

std::size_t MintRing::send(const SharedPriceUpdate& update) {
    std::lock_guard lock(mutex);
    if (closed || receiver_count == 0) return 0;
    const std::uint64_t number = tail++;
    // Overwrites the oldest once full: with 4 slots, update 6 replaces update 2 in slot 2, and the
    // oldest kept is then 3.
    ring[number % ring.size()] = update;
    auto found = waiting.find(update->mint);
    if (found == waiting.end()) return receiver_count;
    // Only this mint's waiters wake; each resumes at this update, the others
    // in between having been another token's.
    for (const Waiter& waiter : found->second) {
        *waiter.next = number;
        // Notified under the lock: `unwatch` needs the same mutex, so the waiter can't drop its
        // Wakeup meanwhile.
        waiter.wake->notify();
    }
    waiting.erase(found);
    return receiver_count;
}

void MintRing::close() {
    std::lock_guard lock(mutex);
    closed = true;
    for (auto& [mint, waiters] : waiting) {
        for (const Waiter& waiter : waiters) waiter.wake->notify();
    }
    waiting.clear();
}

std::size_t MintRing::receivers() const {
    std::lock_guard lock(mutex);
    return receiver_count;
}

}  // namespace detail

MintUpdateReceiver::MintUpdateReceiver(std::shared_ptr<detail::MintRing> ring, std::string mint)
    : ring_(std::move(ring)), mint_(std::move(mint)) {
    std::lock_guard lock(ring_->mutex);
    ++ring_->receiver_count;
    next_ = ring_->tail;
}

// The count stays as it is, because the emptied source skips its decrement. Don't move a
// registered receiver: the ring holds the address of its `next_`.
MintUpdateReceiver::MintUpdateReceiver(MintUpdateReceiver&& other) noexcept
    : ring_(std::move(other.ring_)), mint_(std::move(other.mint_)), next_(other.next_) {}

MintUpdateReceiver::~MintUpdateReceiver() {
    if (!ring_) return;
    std::lock_guard lock(ring_->mutex);
    --ring_->receiver_count;
}

std::optional<core::RecvResult<SharedPriceUpdate>> MintUpdateReceiver::poll_locked() {
    detail::MintRing& ring = *ring_;
    const std::uint64_t oldest = ring.oldest_locked();
    // With 4 slots, `tail` 10 and `next_` 3, the oldest kept is 6: reports Lagged{3} and goes on
    // from 6.
    if (next_ < oldest) {
        const std::uint64_t missed = oldest - next_;
        next_ = oldest;
        return core::RecvResult<SharedPriceUpdate>(std::in_place_type<core::Lagged>, core::Lagged{missed});
    }
    while (next_ < ring.tail) {
        const SharedPriceUpdate& update = ring.ring[next_ % ring.ring.size()];
        ++next_;
        if (update && update->mint == mint_) return core::RecvResult<SharedPriceUpdate>(std::in_place_index<0>, update);
    }
    // Checked last, so updates still kept are delivered before Closed.
    if (ring.closed) return core::RecvResult<SharedPriceUpdate>(std::in_place_type<core::Closed>);
    return std::nullopt;
}

std::optional<core::RecvResult<SharedPriceUpdate>> MintUpdateReceiver::try_recv() {
    if (!ring_) return core::RecvResult<SharedPriceUpdate>(std::in_place_type<core::Closed>);
    std::lock_guard lock(ring_->mutex);
    return poll_locked();
}

std::optional<core::RecvResult<SharedPriceUpdate>> MintUpdateReceiver::try_recv_or_watch(core::detail::Wakeup& wake) {
    if (!ring_) return core::RecvResult<SharedPriceUpdate>(std::in_place_type<core::Closed>);
    std::lock_guard lock(ring_->mutex);
    // Polling and registering share one lock, so no send can slip in between and be missed.
    if (auto ready = poll_locked()) return ready;
    ring_->waiting[mint_].push_back({&wake, &next_});
    return std::nullopt;
}

void MintUpdateReceiver::unwatch(core::detail::Wakeup& wake) {
    if (!ring_) return;
    detail::MintRing& ring = *ring_;
    std::lock_guard lock(ring.mutex);
    auto found = ring.waiting.find(mint_);
    if (found == ring.waiting.end()) return;
    auto& list = found->second;
    const auto mine = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.wake == &wake; });
    // A send has already taken the entry and set `next_` to its update; moving on to `tail` here
    // would skip it.
    if (mine == list.end()) return;
    list.erase(mine);
    if (list.empty()) ring.waiting.erase(found);
    // Still registered: nothing of this mint came meanwhile, so everything
    // sent so far counts as seen.
    next_ = ring.tail;
}

core::Task<core::RecvResult<SharedPriceUpdate>> MintUpdateReceiver::recv() {
    if (auto ready = try_recv()) co_return std::move(*ready);
    // Declared before `leave`, so it is destroyed after `unwatch` has removed its pointer from the
    // ring.
    core::detail::Wakeup wake(co_await asio::this_coro::executor);
    // Also when the wait is cancelled.
    struct Leave {
        MintUpdateReceiver& receiver;
        core::detail::Wakeup& wake;
        ~Leave() { receiver.unwatch(wake); }
    } leave{*this, wake};
    for (;;) {
        if (auto ready = try_recv_or_watch(wake)) co_return std::move(*ready);
        co_await wake.wait();
    }
}

}  // namespace vexarin::trading
