// The steady clock and sleeper that timer code depends on, injectable so that
// timer-heavy code can be tested in virtual time.
//
//   SystemClock / system_clock(): the real steady clock; sleeps are steady_timer
//   waits on the sleeping coroutine's executor.
//   VirtualClock: time moves only when a test says so.
//
// Sleeps are cancellable the usual Asio way (per-operation cancellation, e.g.
// the losing side of awaitable_operators `||`): a cancelled sleep throws
// boost::system::system_error(operation_aborted).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/asio.hpp"

namespace vexarin::core {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual time_point now() const = 0;
    // Completes once now() >= deadline (at once when it already is).
    virtual Task<void> sleep_until(time_point deadline) = 0;
    // sleep_until(now() + d), saturating instead of overflowing.
    Task<void> sleep_for(duration d);

    // now() + d without overflow: clamps to the representable range.
    time_point deadline_after(duration d) const;
};

class SystemClock final : public Clock {
public:
    time_point now() const override;
    Task<void> sleep_until(time_point deadline) override;
};

// The process-wide real clock, the default wherever a Clock& is taken.
Clock& system_clock();

// Virtual time for tests.
//
// now() starts at `start` and changes only through advance()/advance_to() or
// the run_* helpers. A sleeper whose deadline is reached is woken (its
// coroutine is resumed through its executor, so something must run that
// executor); sleepers are woken in deadline order, equal deadlines in the
// order they went to sleep. A cancelled sleeper, or one whose io_context is
// destroyed, removes itself from the clock.
//
// How a test drives it, with a single-threaded io_context `io` that no other
// thread runs:
//
//   asio::co_spawn(io, code_under_test(clock), handler);
//   VirtualClock::run_ready(io);            // run until everything waits
//   clock.run_for(io, 100ms);               // step time to each deadline in
//                                           // turn, running ready work at each
//
// run_for/run_until stop at every pending deadline on the way, so a task that
// sleeps again inside the window (an interval, a retry loop) fires as often as
// it would in real time. advance()/advance_to() only move time and wake
// sleepers, for tests that run the io_context themselves.
//
// The clock may be destroyed before coroutines sleeping on it: they simply
// never wake.
class VirtualClock final : public Clock {
public:
    // An arbitrary fixed origin well away from the epoch, so code that
    // subtracts windows from now() stays in range.
    static constexpr time_point kDefaultStart = time_point{} + std::chrono::hours(24 * 365);

    explicit VirtualClock(time_point start = kDefaultStart);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    time_point now() const override;
    Task<void> sleep_until(time_point deadline) override;

    // Moves time forward (never back) and wakes the sleepers it reaches.
    void advance(duration d);
    void advance_to(time_point t);

    // Steps time to `t` (or by `d`) deadline by deadline, running the ready
    // work of `io` after each step and at the end. Not for an io_context that
    // other threads are running.
    void run_until(asio::io_context& io, time_point t);
    void run_for(asio::io_context& io, duration d);

    // Runs `io` until no handler is ready; returns how many ran.
    static std::size_t run_ready(asio::io_context& io);

    // Coroutines currently asleep on this clock.
    std::size_t sleepers() const;
    std::optional<time_point> next_deadline() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vexarin::core
