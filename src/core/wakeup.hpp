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

    // Thread-safe, never blocks; the waiter resumes through its own executor. A notify() before wait()
    // is kept (at most one), also right after a wait that ended without one (cancelled, or at a deadline).
    void notify();

    // Completes after notify(). When the awaiting coroutine is cancelled it
    // throws boost::system::system_error(operation_aborted), like any Asio wait.
    Task<void> wait();

    // Waits for notify() or the deadline on `clock`, whichever comes first, the two racing on a strand of
    // their own (core/own_strand.hpp). The caller decides what happened from its own state, under its own
    // mutex, so a notify that races the deadline is never lost.
    Task<void> wait_until(Clock::time_point deadline, Clock& clock);

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

}  // namespace vexarin::core::detail
