// Waiting a bounded time for the database pool that start-up registers.
//
//   runtime::PoolPtr pool = co_await runtime::wait_for_pool(rt, 60s);
//
// The page is served before start-up has opened the database, so its first
// commands can arrive while the pool is still missing. A command that cannot
// do anything useful without it waits here instead of failing: the pool is
// looked for at once and then every POOL_POLL_PERIOD on the runtime's clock
// (tests step it in virtual time) until it is there or `limit` has passed
// (null then).
#pragma once

#include <chrono>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::runtime {

inline constexpr std::chrono::milliseconds POOL_POLL_PERIOD{25};

core::Task<PoolPtr> wait_for_pool(Runtime rt, core::Clock::duration limit);

}  // namespace vexarin::runtime
