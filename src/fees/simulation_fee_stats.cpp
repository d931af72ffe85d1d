#include "fees/simulation_fee_stats.hpp"

#include <cmath>
#include <limits>

namespace vexarin::fees {
namespace {

constexpr double kMillion = 1'000'000.0;

double sol_of(std::uint64_t millionths_of_sol) { return static_cast<double>(millionths_of_sol) / kMillion; }

double per_calculation(double total, std::uint32_t calculations) {
    return calculations == 0 ? 0.0 : total / static_cast<double>(calculations);
}

}  // namespace

std::uint64_t millionths(double sol) {
    const double scaled = sol * kMillion;
    if (std::isnan(scaled) || scaled <= 0.0) return 0;
    if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

core::OrderedJson to_ordered_json(const SimulationFeeStatsReport& r) {
    using core::OrderedJson;
    auto number = [](double v) { return core::json_number<OrderedJson>(v); };
    OrderedJson out = OrderedJson::object();
    out["helius_success_count"] = r.helius_success_count;
    out["helius_failure_count"] = r.helius_failure_count;
    out["helius_total_fees_sol"] = number(r.helius_total_fees_sol);
    out["helius_avg_response_time_ms"] = number(r.helius_avg_response_time_ms);
    out["fallback_count"] = r.fallback_count;
    out["fallback_total_fees_sol"] = number(r.fallback_total_fees_sol);
    out["total_priority_fees_sol"] = number(r.total_priority_fees_sol);
    out["avg_priority_fee_sol"] = number(r.avg_priority_fee_sol);
    out["total_network_fees_sol"] = number(r.total_network_fees_sol);
    out["total_simulation_fees_sol"] = number(r.total_simulation_fees_sol);
    out["avg_simulation_fee_sol"] = number(r.avg_simulation_fee_sol);
    out["total_trades_calculated"] = r.total_trades_calculated;
    out["total_fees_all_sources"] = number(r.total_fees_all_sources);
    out["helius_success_rate"] = number(r.helius_success_rate);
    return out;
}

void to_json(core::OrderedJson& out, const SimulationFeeStatsReport& report) { out = to_ordered_json(report); }

void SimulationFeeStats::record_simulation_success(double total_fee_sol) {
    helius_success_count_.fetch_add(1, std::memory_order_relaxed);
    total_trades_calculated_.fetch_add(1, std::memory_order_relaxed);
    helius_total_fees_.fetch_add(millionths(total_fee_sol), std::memory_order_relaxed);
}

void SimulationFeeStats::record_fallback_estimate(double total_fees_sol) {
    helius_failure_count_.fetch_add(1, std::memory_order_relaxed);
    fallback_count_.fetch_add(1, std::memory_order_relaxed);
    total_trades_calculated_.fetch_add(1, std::memory_order_relaxed);
    fallback_total_fees_.fetch_add(millionths(total_fees_sol), std::memory_order_relaxed);
}

void SimulationFeeStats::reset() {
    helius_success_count_.store(0, std::memory_order_relaxed);
    helius_failure_count_.store(0, std::memory_order_relaxed);
    fallback_count_.store(0, std::memory_order_relaxed);
    total_trades_calculated_.store(0, std::memory_order_relaxed);
    helius_total_fees_.store(0, std::memory_order_relaxed);
    fallback_total_fees_.store(0, std::memory_order_relaxed);
    total_priority_fees_.store(0, std::memory_order_relaxed);
    total_network_fees_.store(0, std::memory_order_relaxed);
    total_simulation_fees_.store(0, std::memory_order_relaxed);
}

SimulationFeeStatsReport SimulationFeeStats::report() const {
    SimulationFeeStatsReport r;
    r.helius_success_count = helius_success_count_.load(std::memory_order_relaxed);
    r.helius_failure_count = helius_failure_count_.load(std::memory_order_relaxed);
    r.helius_total_fees_sol = sol_of(helius_total_fees_.load(std::memory_order_relaxed));
    r.fallback_count = fallback_count_.load(std::memory_order_relaxed);
    r.fallback_total_fees_sol = sol_of(fallback_total_fees_.load(std::memory_order_relaxed));
    r.total_priority_fees_sol = sol_of(total_priority_fees_.load(std::memory_order_relaxed));
    r.total_network_fees_sol = sol_of(total_network_fees_.load(std::memory_order_relaxed));
    r.total_simulation_fees_sol = sol_of(total_simulation_fees_.load(std::memory_order_relaxed));
    r.total_trades_calculated = total_trades_calculated_.load(std::memory_order_relaxed);
    r.avg_priority_fee_sol = per_calculation(r.total_priority_fees_sol, r.total_trades_calculated);
    r.avg_simulation_fee_sol = per_calculation(r.total_simulation_fees_sol, r.total_trades_calculated);
    r.total_fees_all_sources = r.helius_total_fees_sol + r.fallback_total_fees_sol;
    r.helius_success_rate =
        per_calculation(static_cast<double>(r.helius_success_count), r.total_trades_calculated) * 100.0;
    return r;
}

core::Json SimulationFeeStats::debug_json() const {
    const SimulationFeeStatsReport r = report();
    auto number = [](double v) { return core::json_number(v); };
    return core::Json{
        {"avg_priority_fee_sol", number(r.avg_priority_fee_sol)},
        {"fallback_count", r.fallback_count},
        {"fallback_total_fees_sol", number(r.fallback_total_fees_sol)},
        {"helius_failure_count", r.helius_failure_count},
        {"helius_success_count", r.helius_success_count},
        {"helius_success_rate", number(r.helius_success_rate)},
        {"helius_total_fees_sol", number(r.helius_total_fees_sol)},
        {"simulation_mode", true},
        {"total_fees_all_sources", number(r.total_fees_all_sources)},
        {"total_network_fees_sol", number(r.total_network_fees_sol)},
        {"total_priority_fees_sol", number(r.total_priority_fees_sol)},
        {"total_trades_calculated", r.total_trades_calculated},
    };
}

SimulationFeeStats& process_simulation_fee_stats() {
    // Never destroyed: a simulation finishing while the process exits may still count.
    static SimulationFeeStats* const stats = new SimulationFeeStats();
    return *stats;
}

}  // namespace vexarin::fees
