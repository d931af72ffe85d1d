// The cache folder's registration point: what app/ plugs in at start, held by
// the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"

namespace vexarin::cache {

class SolUsdPriceSource;

struct CacheState {
    core::Slot<SolUsdPriceSource> sol_usd_price_source;
};

CacheState& cache_state();

}  // namespace vexarin::cache
