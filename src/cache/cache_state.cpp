/*
 * Reaches the process-wide CacheState through core::state, so callers share its price-source slot.
 */
#include "cache/cache_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::cache {

CacheState& cache_state() { return core::state<CacheState>(); }

}  // namespace vexarin::cache
