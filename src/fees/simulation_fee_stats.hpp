// Running totals of the fees that simulations and their stand-in estimates
// accounted for, since the process started (or the last reset). Atomic
// counters: any task adds without a lock; a report reads them one by one, so
// one taken during updates may mix before and after.
//
// Amounts are whole millionths of a SOL (millionths(): truncated, NaN and
// negatives 0, saturating); counts wrap on overflow.
//
//   auto& stats = fees::process_simulation_fee_stats();
//   stats.record_simulation_success(result.total_fee_sol);   // once per simulation
//   stats.record_fallback_estimate(estimate.total_fees_sol);  // a stand-in estimate
#pragma once

#include <atomic>
#include <cstdint>

#include "core/json.hpp"

namespace vexarin::fees {

std::uint64_t millionths(double sol);

struct SimulationFeeStatsReport {
    std::uint32_t helius_success_count = 0;
    std::uint32_t helius_failure_count = 0;
    double helius_total_fees_sol = 0.0;
    double helius_avg_response_time_ms = 0.0;  // not measured: always 0
    std::uint32_t fallback_count = 0;
    double fallback_total_fees_sol = 0.0;
    double total_priority_fees_sol = 0.0;
    double avg_priority_fee_sol = 0.0;
    double total_network_fees_sol = 0.0;
    double total_simulation_fees_sol = 0.0;
    double avg_simulation_fee_sol = 0.0;
    std::uint32_t total_trades_calculated = 0;
    double total_fees_all_sources = 0.0;
    double helius_success_rate = 0.0;  // percent of the calculations
};

// The fourteen fields in declaration order (non-finite floats as null).
core::OrderedJson to_ordered_json(const SimulationFeeStatsReport& report);
void to_json(core::OrderedJson& out, const SimulationFeeStatsReport& report);

class SimulationFeeStats {
public:
    // A simulation that succeeded: one success, one calculation, its total fee.
    void record_simulation_success(double total_fee_sol);
    // An estimate made because the simulation failed with the expected
    // missing-account error: one failure, one fallback, one calculation, its fees.
    void record_fallback_estimate(double total_fees_sol);

    // Every counter to 0, the counts first, then the amounts.
    void reset();

    SimulationFeeStatsReport report() const;
    // The debugging view: twelve keys in ascending order, "simulation_mode" true.
    core::Json debug_json() const;

private:
    std::atomic<std::uint32_t> helius_success_count_{0};
    std::atomic<std::uint32_t> helius_failure_count_{0};
    std::atomic<std::uint32_t> fallback_count_{0};
    std::atomic<std::uint32_t> total_trades_calculated_{0};
    std::atomic<std::uint64_t> helius_total_fees_{0};
    std::atomic<std::uint64_t> fallback_total_fees_{0};
    // Reported and reset; nothing adds to them yet.
    std::atomic<std::uint64_t> total_priority_fees_{0};
    std::atomic<std::uint64_t> total_network_fees_{0};
    std::atomic<std::uint64_t> total_simulation_fees_{0};
};

// The totals of the running process.
SimulationFeeStats& process_simulation_fee_stats();

}  // namespace vexarin::fees
