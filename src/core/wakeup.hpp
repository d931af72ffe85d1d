// A one-coroutine wake-up that another thread may fire: the building block
// behind the toolkit's waits (locks, one-shot, broadcast, virtual sleeps,
// blocking jobs).
//
// The owner of a Wakeup keeps its registration under its own std::mutex and
// calls notify() only while the Wakeup is registered; the waiting coroutine
// removes the registration before the Wakeup goes away. Because the Wakeup
// lives in the waiting coroutine's frame, nothing outlives the io_context that
// frame belongs to.
#pragma once

#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"

namespace vexarin::core::detail {

class Wakeup {
public:
    explicit Wakeup(const Executor& executor);
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Thread-safe, never blocks. The waiter resumes through its own executor.
    // A notify() before wait() is kept (at most one), also one right after a
    // wait that ended without it (cancelled, or at wait_until's deadline).
    // One that comes while the io_context shuts down, after it took the wait
    // away, finds no wait and does nothing. (Threads that notify from outside
    // still stop before the io_context goes: the blocking pool's before the
    // runtime's.)
    void notify();

    // Completes after notify(). When the awaiting coroutine is cancelled it
    // throws boost::system::system_error(operation_aborted), like any Asio wait.
    Task<void> wait();

    // Waits for notify() or the deadline on `clock`, whichever comes first. The
    // caller decides what happened from its own state, under its own mutex, so
    // a notify that races the deadline is never lost. The two waits race on a
    // strand of their own (core/own_strand.hpp).
    Task<void> wait_until(Clock::time_point deadline, Clock& clock);

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

}  // namespace vexarin::core::detail
