/*
 * A mutex for coroutines that takes its underlying lock in exclusive mode only. A Guard is built
 * only after the lock was acquired; a failed or timed-out try returns an empty optional instead.
 */
#include "core/async_mutex.hpp"

namespace vexarin::core {

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    if (!lock_.try_acquire(detail::LockMode::Exclusive)) return std::nullopt;
    return Guard(lock_);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await lock_.acquire(detail::LockMode::Exclusive);
    co_return Guard(lock_);
}

Task<std::optional<AsyncMutex::Guard>> AsyncMutex::try_lock_for(Clock::duration timeout,
                                                                 Clock& clock) {
    const bool acquired = co_await lock_.acquire_for(detail::LockMode::Exclusive, timeout, clock);
    if (!acquired) co_return std::nullopt;
    co_return Guard(lock_);
}

}  // namespace vexarin::core
