// The database pool's production services: the runtime's executor, the token
// cache view its connections read, and the write follow-ups (statistics,
// token cache, radar removals) wired to the running system.
#pragma once

#include "database_pool/pool.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::app {

database_pool::PoolServices production_pool_services(const runtime::Runtime& rt);

}  // namespace vexarin::app
