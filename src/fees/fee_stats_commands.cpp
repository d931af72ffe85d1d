#include "fees/fee_stats_commands.hpp"

#include <string>

#include "shell/router.hpp"

namespace vexarin::fees {

void register_fee_stats_commands(shell::CommandRouter& router, SimulationFeeStats& stats) {
    SimulationFeeStats* totals = &stats;
    router.add_inline("reset_fee_stats", [totals] {
        totals->reset();
        return std::string("Fee statistics reset successfully");
    });
    router.add_inline("get_simulation_fee_stats", [totals] { return to_ordered_json(totals->report()); });
    router.add_inline("get_fee_debug_stats", [totals] { return totals->debug_json(); });
}

}  // namespace vexarin::fees
