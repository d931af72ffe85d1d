#include "core/fair_lock.hpp"

#include <cassert>

#include "core/wakeup.hpp"

namespace vexarin::core::detail {

// One queued acquisition; lives in the waiting coroutine's frame. All fields
// but `wake` are guarded by FairLock::mutex_.
struct FairLock::Waiter {
    Waiter(const Executor& executor, LockMode m) : wake(executor), mode(m) {}
    Wakeup wake;
    LockMode mode;
    bool queued = false;
    bool granted = false;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
};

// Settles a waiter however its frame is left: by exception (cancellation) or
// by destruction of a suspended frame along with its io_context. The normal
// path settles explicitly and disarms it.
class FairLock::Departure {
public:
    Departure(FairLock& lock, Waiter& waiter) : lock_(&lock), waiter_(waiter) {}
    Departure(const Departure&) = delete;
    Departure& operator=(const Departure&) = delete;
    ~Departure() {
        if (lock_ != nullptr) lock_->settle(waiter_, false);
    }
    bool settle_and_keep() { return std::exchange(lock_, nullptr)->settle(waiter_, true); }

private:
    FairLock* lock_;
    Waiter& waiter_;
};

FairLock::~FairLock() { assert(head_ == nullptr && readers_ == 0 && !writer_); }

bool FairLock::can_enter_locked(LockMode mode) const {
    if (mode == LockMode::Exclusive) return !writer_ && readers_ == 0;
    return !writer_;
}

void FairLock::enter_locked(LockMode mode) {
    if (mode == LockMode::Exclusive) {
        writer_ = true;
    } else {
        ++readers_;
    }
}

void FairLock::release_locked(LockMode mode) {
    if (mode == LockMode::Exclusive) {
        assert(writer_);
        writer_ = false;
    } else {
        assert(readers_ > 0);
        --readers_;
    }
    grant_waiters_locked();
}

// Hands the lock to the waiters at the head of the queue: one writer, or a
// run of readers up to the next writer.
void FairLock::grant_waiters_locked() {
    while (head_ != nullptr && can_enter_locked(head_->mode)) {
        Waiter& waiter = *head_;
        unlink_locked(waiter);
        enter_locked(waiter.mode);
        waiter.granted = true;
        waiter.wake.notify();
        if (waiter.mode == LockMode::Exclusive) break;
    }
}

void FairLock::push_locked(Waiter& waiter) {
    waiter.prev = tail_;
    waiter.next = nullptr;
    if (tail_ != nullptr) {
        tail_->next = &waiter;
    } else {
        head_ = &waiter;
    }
    tail_ = &waiter;
    waiter.queued = true;
    ++queued_;
}

void FairLock::unlink_locked(Waiter& waiter) {
    if (waiter.prev != nullptr) {
        waiter.prev->next = waiter.next;
    } else {
        head_ = waiter.next;
    }
    if (waiter.next != nullptr) {
        waiter.next->prev = waiter.prev;
    } else {
        tail_ = waiter.prev;
    }
    waiter.prev = waiter.next = nullptr;
    waiter.queued = false;
    --queued_;
}

bool FairLock::settle(Waiter& waiter, bool keep) {
    std::lock_guard lock(mutex_);
    if (waiter.queued) {
        // Leaving the queue can unblock those behind: readers queued behind a
        // writer that gave up may join the current readers.
        unlink_locked(waiter);
        grant_waiters_locked();
        return false;
    }
    if (!waiter.granted) return false;
    if (keep) return true;
    release_locked(waiter.mode);
    return false;
}

bool FairLock::try_acquire(LockMode mode) {
    std::lock_guard lock(mutex_);
    if (head_ != nullptr || !can_enter_locked(mode)) return false;
    enter_locked(mode);
    return true;
}

bool FairLock::enqueue_or_enter(Waiter& waiter) {
    std::lock_guard lock(mutex_);
    if (head_ == nullptr && can_enter_locked(waiter.mode)) {
        enter_locked(waiter.mode);
        return false;
    }
    push_locked(waiter);
    return true;
}

Task<void> FairLock::acquire(LockMode mode) {
    if (try_acquire(mode)) co_return;
    Waiter waiter(co_await asio::this_coro::executor, mode);
    if (!enqueue_or_enter(waiter)) co_return;
    Departure departure(*this, waiter);
    co_await waiter.wake.wait();
    // Only a grant notifies a waiter, so this holds; settle() makes it so
    // under the mutex, which also orders us after the releasing thread.
    const bool owned = departure.settle_and_keep();
    assert(owned);
    (void)owned;
}

Task<bool> FairLock::acquire_for(LockMode mode, Clock::duration timeout, Clock& clock) {
    if (try_acquire(mode)) co_return true;
    if (timeout <= Clock::duration::zero()) co_return false;
    const Clock::time_point deadline = clock.deadline_after(timeout);
    Waiter waiter(co_await asio::this_coro::executor, mode);
    if (!enqueue_or_enter(waiter)) co_return true;
    Departure departure(*this, waiter);
    co_await waiter.wake.wait_until(deadline, clock);
    // Whichever of grant and deadline won the race, the flag decides: a lock
    // granted as the deadline fired is ours, not lost.
    co_return departure.settle_and_keep();
}

void FairLock::release(LockMode mode) {
    std::lock_guard lock(mutex_);
    release_locked(mode);
}

std::size_t FairLock::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

bool FairLock::held_exclusive() const {
    std::lock_guard lock(mutex_);
    return writer_;
}

std::size_t FairLock::shared_holders() const {
    std::lock_guard lock(mutex_);
    return readers_;
}

}  // namespace vexarin::core::detail
