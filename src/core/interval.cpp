#include "core/interval.hpp"

#include <algorithm>

namespace vexarin::core {

Interval::Interval(Clock& clock, Clock::duration period)
    : clock_(clock), period_(std::max(period, Clock::duration(1))), next_(clock.now()) {}

Task<void> Interval::tick() {
    co_await clock_.sleep_until(next_);
    const Clock::time_point now = std::max(clock_.now(), next_);
    // Keep to the grid of next_ + k * period: the next tick is the first grid
    // point after now, whether this tick was on time (lateness below one
    // period) or whole periods were missed.
    const Clock::duration lateness = now - next_;
    const Clock::duration to_next = period_ - lateness % period_;
    next_ = now > Clock::time_point::max() - to_next ? Clock::time_point::max() : now + to_next;
}

void Interval::reset() { next_ = clock_.deadline_after(period_); }

}  // namespace vexarin::core
