#include "core/async_rwlock.hpp"

namespace vexarin::core {

using detail::LockMode;

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
    if (!lock_.try_acquire(LockMode::Shared)) return std::nullopt;
    return ReadGuard(lock_);
}

Task<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    co_await lock_.acquire(LockMode::Shared);
    co_return ReadGuard(lock_);
}

Task<std::optional<AsyncRwLock::ReadGuard>> AsyncRwLock::try_read_for(Clock::duration timeout,
                                                                      Clock& clock) {
    const bool acquired = co_await lock_.acquire_for(LockMode::Shared, timeout, clock);
    if (!acquired) co_return std::nullopt;
    co_return ReadGuard(lock_);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
    if (!lock_.try_acquire(LockMode::Exclusive)) return std::nullopt;
    return WriteGuard(lock_);
}

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    co_await lock_.acquire(LockMode::Exclusive);
    co_return WriteGuard(lock_);
}

Task<std::optional<AsyncRwLock::WriteGuard>> AsyncRwLock::try_write_for(Clock::duration timeout,
                                                                        Clock& clock) {
    const bool acquired = co_await lock_.acquire_for(LockMode::Exclusive, timeout, clock);
    if (!acquired) co_return std::nullopt;
    co_return WriteGuard(lock_);
}

}  // namespace vexarin::core
