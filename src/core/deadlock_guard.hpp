// Bounded lock waits. Shared locks are never waited on without a bound; when
// the bound passes, the caller skips its work (or falls back) and the miss is
// logged at Warn on "vexarin::core::sync" as
//   🚨 DEADLOCK PREVENTED: <what>
//
//   auto guard = co_await lock_or_skip(cache, kLockWaitShort, "token cache refresh");
//   if (!guard) co_return;   // already logged
//
// `what` is read only if the wait expires; co_await the call directly (do not
// keep the unawaited task) so the text outlives the wait.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/async_mutex.hpp"
#include "core/async_rwlock.hpp"
#include "core/clock.hpp"

namespace vexarin::core {

inline constexpr std::chrono::milliseconds kLockWaitShort{50};
inline constexpr std::chrono::milliseconds kLockWaitMedium{100};
inline constexpr std::chrono::milliseconds kLockWaitStartup{200};
inline constexpr std::chrono::milliseconds kLockWaitLong{2000};

// Writes the "🚨 DEADLOCK PREVENTED: {what}" warning.
void log_deadlock_prevented(std::string_view what);

namespace detail {
template <typename Guard>
Task<std::optional<Guard>> or_skip(Task<std::optional<Guard>> acquire, std::string_view what) {
    std::optional<Guard> guard = co_await std::move(acquire);
    if (!guard) log_deadlock_prevented(what);
    co_return guard;
}
}  // namespace detail

template <typename T>
Task<std::optional<typename Mutex<T>::Guard>> lock_or_skip(Mutex<T>& mutex, Clock::duration wait,
                                                           std::string_view what,
                                                           Clock& clock = system_clock()) {
    return detail::or_skip(mutex.try_lock_for(wait, clock), what);
}

inline Task<std::optional<AsyncMutex::Guard>> lock_or_skip(AsyncMutex& mutex, Clock::duration wait,
                                                           std::string_view what,
                                                           Clock& clock = system_clock()) {
    return detail::or_skip(mutex.try_lock_for(wait, clock), what);
}

template <typename T>
Task<std::optional<typename RwLock<T>::ReadGuard>> read_or_skip(RwLock<T>& lock,
                                                                Clock::duration wait,
                                                                std::string_view what,
                                                                Clock& clock = system_clock()) {
    return detail::or_skip(lock.try_read_for(wait, clock), what);
}

template <typename T>
Task<std::optional<typename RwLock<T>::WriteGuard>> write_or_skip(RwLock<T>& lock,
                                                                  Clock::duration wait,
                                                                  std::string_view what,
                                                                  Clock& clock = system_clock()) {
    return detail::or_skip(lock.try_write_for(wait, clock), what);
}

inline Task<std::optional<AsyncRwLock::ReadGuard>> read_or_skip(AsyncRwLock& lock,
                                                                Clock::duration wait,
                                                                std::string_view what,
                                                                Clock& clock = system_clock()) {
    return detail::or_skip(lock.try_read_for(wait, clock), what);
}

inline Task<std::optional<AsyncRwLock::WriteGuard>> write_or_skip(AsyncRwLock& lock,
                                                                  Clock::duration wait,
                                                                  std::string_view what,
                                                                  Clock& clock = system_clock()) {
    return detail::or_skip(lock.try_write_for(wait, clock), what);
}

}  // namespace vexarin::core
