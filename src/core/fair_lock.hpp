// The first-come-first-served lock state shared by AsyncMutex and
// AsyncRwLock: shared and exclusive holders, one FIFO queue of waiters, and
// hand-off on release (a released lock goes straight to the next waiters, so
// a newcomer can never barge past the queue).
//
// Timed and cancelled waits never lose a hand-off: whether a waiter owns the
// lock is decided from its `granted` flag under the lock's std::mutex when
// its wait ends. A waiter that was granted the lock but no longer wants it
// (timed out, cancelled, or its frame destroyed) passes it on at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

#include "core/asio.hpp"
#include "core/clock.hpp"

namespace vexarin::core::detail {

enum class LockMode : unsigned char { Shared, Exclusive };

class FairLock {
public:
    FairLock() = default;
    // Nobody may hold or wait for the lock any more.
    ~FairLock();
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    // Takes the lock without waiting, only if nobody is queued.
    bool try_acquire(LockMode mode);
    // Completes holding the lock. A cancelled wait throws operation_aborted
    // and holds nothing.
    Task<void> acquire(LockMode mode);
    // true when the lock is held, false when `timeout` passed on `clock` first.
    Task<bool> acquire_for(LockMode mode, Clock::duration timeout, Clock& clock);
    void release(LockMode mode);

    // Diagnostics and tests.
    std::size_t queued() const;
    bool held_exclusive() const;
    std::size_t shared_holders() const;

private:
    struct Waiter;
    class Departure;

    bool can_enter_locked(LockMode mode) const;
    void enter_locked(LockMode mode);
    void release_locked(LockMode mode);
    void grant_waiters_locked();
    void push_locked(Waiter& waiter);
    void unlink_locked(Waiter& waiter);
    // Ends a wait: true when the waiter keeps a granted lock. With keep ==
    // false a granted lock is passed on.
    bool settle(Waiter& waiter, bool keep);
    // Queues a waiter unless the lock can be taken at once (then false).
    bool enqueue_or_enter(Waiter& waiter);

    mutable std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    std::size_t queued_ = 0;
};

// Ownership of one acquisition; releases it when destroyed. Movable.
class LockHold {
public:
    LockHold() = default;
    LockHold(FairLock* lock, LockMode mode) : lock_(lock), mode_(mode) {}
    LockHold(LockHold&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), mode_(other.mode_) {}
    LockHold& operator=(LockHold&& other) noexcept {
        if (this != &other) {
            release();
            lock_ = std::exchange(other.lock_, nullptr);
            mode_ = other.mode_;
        }
        return *this;
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    ~LockHold() { release(); }

    void release() {
        if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(mode_);
    }
    bool owns() const { return lock_ != nullptr; }

private:
    FairLock* lock_ = nullptr;
    LockMode mode_ = LockMode::Exclusive;
};

}  // namespace vexarin::core::detail
