// Async mutexes for coroutines: AsyncMutex, and Mutex<T> which owns the value
// it protects (reach it only through a guard).
//
// Fair: waiters get the lock in arrival order and a release hands it straight
// to the first of them, so try_lock() fails while anyone is queued. Safe to
// use from coroutines on any number of threads. A waiter resumes on its own
// executor.
//
//   Mutex<Book> book;
//   auto guard = co_await book.lock();
//   guard->add(order);                                  // unlocks at scope exit
//
//   auto maybe = co_await book.try_lock_for(100ms);     // nullopt on timeout
//   if (maybe) (*maybe)->add(order);
//
// A timed acquire that races a release never loses the lock: either it
// returns the guard or the lock passes on to the next waiter.
#pragma once

#include <optional>
#include <utility>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/fair_lock.hpp"

namespace vexarin::core {

class AsyncMutex {
public:
    // Holds the lock until destroyed or unlock()ed. Movable.
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        void unlock() { hold_.release(); }
        bool owns_lock() const { return hold_.owns(); }

    private:
        friend class AsyncMutex;
        explicit Guard(detail::FairLock& lock) : hold_(&lock, detail::LockMode::Exclusive) {}
        detail::LockHold hold_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    std::optional<Guard> try_lock();
    // Waits as long as it takes. Cancellable: throws operation_aborted.
    Task<Guard> lock();
    // nullopt when `timeout` passes on `clock` first.
    Task<std::optional<Guard>> try_lock_for(Clock::duration timeout, Clock& clock = system_clock());

    bool is_locked() const { return lock_.held_exclusive(); }
    std::size_t waiters() const { return lock_.queued(); }

private:
    detail::FairLock lock_;
};

template <typename T>
class Mutex {
public:
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;

        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        // The value must not be touched after this.
        void unlock() { lock_.unlock(); }
        bool owns_lock() const { return lock_.owns_lock(); }

    private:
        friend class Mutex;
        Guard(AsyncMutex::Guard lock, T& value) : lock_(std::move(lock)), value_(&value) {}
        AsyncMutex::Guard lock_;
        T* value_;
    };

    template <typename... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    std::optional<Guard> try_lock() {
        if (auto lock = mutex_.try_lock()) return Guard(std::move(*lock), value_);
        return std::nullopt;
    }

    Task<Guard> lock() {
        AsyncMutex::Guard lock = co_await mutex_.lock();
        co_return Guard(std::move(lock), value_);
    }

    Task<std::optional<Guard>> try_lock_for(Clock::duration timeout, Clock& clock = system_clock()) {
        std::optional<AsyncMutex::Guard> lock = co_await mutex_.try_lock_for(timeout, clock);
        if (!lock) co_return std::nullopt;
        co_return Guard(std::move(*lock), value_);
    }

    bool is_locked() const { return mutex_.is_locked(); }

private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace vexarin::core
