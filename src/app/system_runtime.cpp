/*
 * Fills a Runtime with callbacks that look up the pool and application handle when called, so
 * state registered later is still found.
 */
#include "app/system_runtime.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/cpu_cores.hpp"
#include "app/pool_access.hpp"
#include "app/state.hpp"

namespace vexarin::app {

unsigned runtime_thread_count() { return static_cast<unsigned>(std::max<std::size_t>(2, core::usable_cores())); }

runtime::Runtime system_runtime(core::Executor executor) {
    runtime::Runtime rt;
    rt.executor = std::move(executor);
    rt.clock = &core::system_clock();
    rt.pool = [] { return state::get_db_pool_clone(); };
    // Captures the clock pointer itself, since rt is a local; the clock must therefore be set
    // before this line.
    rt.owned_pool = [clock = rt.clock] { return get_db_pool_safe(*clock); };
    rt.app_handle = [] { return state::get_app_handle_clone(); };
    rt.now_millis = [] { return core::now_millis(); };
    return rt;
}

}  // namespace vexarin::app
