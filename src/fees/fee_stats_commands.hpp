// The simulation fee totals for the front end:
//
//   reset_fee_stats           "Fee statistics reset successfully"
//   get_simulation_fee_stats  the SimulationFeeStatsReport (fields in order)
//   get_fee_debug_stats       the debugging view (keys sorted)
//
//   fees::register_fee_stats_commands(router);   // the process's totals
//
// None of them fails.
#pragma once

#include "fees/simulation_fee_stats.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

void register_fee_stats_commands(shell::CommandRouter& router,
                                 SimulationFeeStats& stats = process_simulation_fee_stats());

}  // namespace vexarin::fees
