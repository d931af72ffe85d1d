// A periodic tick on an injectable clock, for the system's timer loops.
//
//   Interval every(clock, 30s);
//   for (;;) { co_await every.tick(); refresh(); }
//
// The first tick completes at once; later ticks fall on start + k * period,
// start being the construction time. A consumer that comes back late gets the
// overdue tick at once, and the ticks it missed are skipped: the next one is
// the first multiple of the period after now (no burst to catch up). A
// cancelled tick() changes nothing.
#pragma once

#include "core/asio.hpp"
#include "core/clock.hpp"

namespace vexarin::core {

class Interval {
public:
    // A period below one clock tick is taken as one tick.
    Interval(Clock& clock, Clock::duration period);

    Task<void> tick();

    // The next tick falls one period from now.
    void reset();

    Clock::duration period() const { return period_; }
    Clock::time_point next_tick() const { return next_; }

private:
    Clock& clock_;
    Clock::duration period_;
    Clock::time_point next_;
};

}  // namespace vexarin::core
