// The radar's registration points: what app/ plugs in at start, held by the
// process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/periodic_cleanup_seam.hpp"

namespace vexarin::radar {

class TokenUpdateListener;

struct RadarState {
    core::Slot<const OpenTradeRepricer> open_trade_repricer;
    core::Slot<const PeriodicCleanupStarter> periodic_cleanup_starter;
    core::Slot<TokenUpdateListener> token_update_listener;
};

RadarState& radar_state();

}  // namespace vexarin::radar
