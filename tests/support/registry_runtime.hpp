// The runtime a test hands to production wiring when it injects its fakes
// through the registry, as start-up does: the registry's pool and handle, the
// application object's pool for commands, and timers and bounded waits on
// the test's own clock.
#pragma once

#include <utility>

#include "app/pool_access.hpp"
#include "app/system_runtime.hpp"
#include "core/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::testing {

inline runtime::Runtime registry_runtime(core::Clock& clock = core::system_clock(), core::Executor executor = {}) {
    runtime::Runtime rt = app::system_runtime(std::move(executor));
    rt.clock = &clock;
    rt.owned_pool = [c = &clock] { return app::get_db_pool_safe(*c); };
    return rt;
}

}  // namespace vexarin::testing
