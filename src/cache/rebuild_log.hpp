// The token rebuild's log target.
#pragma once

#include "core/log.hpp"

namespace vexarin::cache {

inline const core::Logger REBUILD_LOG{"vexarin::cache::mem_cache"};

}  // namespace vexarin::cache
