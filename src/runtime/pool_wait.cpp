/*
 * Polls the runtime's pool accessor until it answers a pool or the deadline passes.
 */
#include "runtime/pool_wait.hpp"

#include <algorithm>
#include <utility>

namespace vexarin::runtime {

core::Task<PoolPtr> wait_for_pool(Runtime rt, core::Clock::duration limit) {
    core::Clock& clock = rt.clock ? *rt.clock : core::system_clock();
    const auto deadline = clock.deadline_after(limit);
    for (;;) {
        if (PoolPtr pool = rt.current_pool()) co_return pool;
        const auto now = clock.now();
        if (now >= deadline) co_return nullptr;
        // Capped at the deadline: a 60 ms limit looks at about 0, 25, 50 and 60 ms.
        co_await clock.sleep_until(std::min(deadline, clock.deadline_after(POOL_POLL_PERIOD)));
    }
}

}  // namespace vexarin::runtime
