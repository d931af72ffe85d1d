// Async reader-writer locks for coroutines: AsyncRwLock, and RwLock<T> which
// owns the value it protects (const access under a read guard, mutable under
// a write guard).
//
// Fair: one FIFO queue for readers and writers. A queued writer blocks the
// readers that arrive after it (so writers cannot starve), and a release hands
// the lock straight to the head of the queue: one writer, or every reader up
// to the next writer. try_read()/try_write() fail while anyone is queued.
// Safe to use from coroutines on any number of threads. Timed acquires never
// lose a hand-off (see async_mutex.hpp).
//
//   RwLock<Cache> cache;
//   { auto r = co_await cache.read(); use(r->entries); }
//   auto w = co_await cache.try_write_for(50ms);
//   if (w) (*w)->entries.clear();
#pragma once

#include <optional>
#include <utility>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/fair_lock.hpp"

namespace vexarin::core {

class AsyncRwLock {
public:
    template <detail::LockMode Mode>
    class [[nodiscard]] BasicGuard {
    public:
        BasicGuard(BasicGuard&&) noexcept = default;
        BasicGuard& operator=(BasicGuard&&) noexcept = default;
        void unlock() { hold_.release(); }
        bool owns_lock() const { return hold_.owns(); }

    private:
        friend class AsyncRwLock;
        explicit BasicGuard(detail::FairLock& lock) : hold_(&lock, Mode) {}
        detail::LockHold hold_;
    };
    using ReadGuard = BasicGuard<detail::LockMode::Shared>;
    using WriteGuard = BasicGuard<detail::LockMode::Exclusive>;

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    std::optional<ReadGuard> try_read();
    Task<ReadGuard> read();
    Task<std::optional<ReadGuard>> try_read_for(Clock::duration timeout,
                                                Clock& clock = system_clock());

    std::optional<WriteGuard> try_write();
    Task<WriteGuard> write();
    Task<std::optional<WriteGuard>> try_write_for(Clock::duration timeout,
                                                  Clock& clock = system_clock());

    std::size_t readers() const { return lock_.shared_holders(); }
    bool is_write_locked() const { return lock_.held_exclusive(); }
    std::size_t waiters() const { return lock_.queued(); }

private:
    detail::FairLock lock_;
};

template <typename T>
class RwLock {
public:
    // Guard over the value: Ref is `const T` for readers, `T` for writers.
    template <typename LockGuard, typename Ref>
    class [[nodiscard]] BasicGuard {
    public:
        BasicGuard(BasicGuard&&) noexcept = default;
        BasicGuard& operator=(BasicGuard&&) noexcept = default;

        Ref& operator*() const { return *value_; }
        Ref* operator->() const { return value_; }
        // The value must not be touched after this.
        void unlock() { lock_.unlock(); }
        bool owns_lock() const { return lock_.owns_lock(); }

    private:
        friend class RwLock;
        BasicGuard(LockGuard lock, Ref& value) : lock_(std::move(lock)), value_(&value) {}
        LockGuard lock_;
        Ref* value_;
    };
    using ReadGuard = BasicGuard<AsyncRwLock::ReadGuard, const T>;
    using WriteGuard = BasicGuard<AsyncRwLock::WriteGuard, T>;

    template <typename... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    std::optional<ReadGuard> try_read() {
        if (auto lock = lock_.try_read()) return ReadGuard(std::move(*lock), value_);
        return std::nullopt;
    }
    Task<ReadGuard> read() {
        AsyncRwLock::ReadGuard lock = co_await lock_.read();
        co_return ReadGuard(std::move(lock), value_);
    }
    Task<std::optional<ReadGuard>> try_read_for(Clock::duration timeout,
                                                Clock& clock = system_clock()) {
        auto lock = co_await lock_.try_read_for(timeout, clock);
        if (!lock) co_return std::nullopt;
        co_return ReadGuard(std::move(*lock), value_);
    }

    std::optional<WriteGuard> try_write() {
        if (auto lock = lock_.try_write()) return WriteGuard(std::move(*lock), value_);
        return std::nullopt;
    }
    Task<WriteGuard> write() {
        AsyncRwLock::WriteGuard lock = co_await lock_.write();
        co_return WriteGuard(std::move(lock), value_);
    }
    Task<std::optional<WriteGuard>> try_write_for(Clock::duration timeout,
                                                  Clock& clock = system_clock()) {
        auto lock = co_await lock_.try_write_for(timeout, clock);
        if (!lock) co_return std::nullopt;
        co_return WriteGuard(std::move(*lock), value_);
    }

private:
    AsyncRwLock lock_;
    T value_;
};

}  // namespace vexarin::core
