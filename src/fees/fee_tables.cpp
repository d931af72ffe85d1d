#include "fees/fee_tables.hpp"

#include <utility>

namespace vexarin::fees {
namespace {

// The mean of n values, given the mean of the first n - 1 and the n-th.
double running_mean(double mean, std::uint64_t n, double value) {
    return (mean * static_cast<double>(n - 1) + value) / static_cast<double>(n);
}

}  // namespace

FeeTables::FeeTables(core::Clock& clock) : clock_(&clock) {}

std::optional<CachedPriorityFee> FeeTables::fresh_priority_fee_entry() {
    std::lock_guard fee_lock(fee_mutex_);
    if (!fee_) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - stored_at_);
    if (age >= PRIORITY_FEE_FRESHNESS) return std::nullopt;
    std::lock_guard stats_lock(stats_mutex_);
    ++stats_.cache_hits;
    return CachedPriorityFee{*fee_, stored_at_};
}

void FeeTables::store_priority_fee(double fee_sol) {
    std::lock_guard lock(fee_mutex_);
    fee_ = fee_sol;
    stored_at_ = clock_->now();
}

std::optional<std::uint8_t> FeeTables::cached_decimals(std::string_view mint) const {
    std::lock_guard lock(decimals_mutex_);
    const auto it = decimals_.find(mint);
    if (it == decimals_.end()) return std::nullopt;
    return it->second;
}

void FeeTables::store_decimals(std::string mint, std::uint8_t decimals) {
    std::lock_guard lock(decimals_mutex_);
    decimals_[std::move(mint)] = decimals;
}

void FeeTables::count_priority_fee_request() {
    std::lock_guard lock(stats_mutex_);
    ++stats_.priority_fee_requests;
}

void FeeTables::record_priority_fee_success(double fee_sol, double latency_ms) {
    std::lock_guard lock(stats_mutex_);
    const std::uint64_t n = ++stats_.priority_fee_successes;
    stats_.last_priority_fee = fee_sol;
    last_.priority_fee = clock_->now();
    stats_.avg_priority_fee_sol = running_mean(stats_.avg_priority_fee_sol, n, fee_sol);
    stats_.api_latency_ms = running_mean(stats_.api_latency_ms, n, latency_ms);
}

void FeeTables::count_priority_fee_failure() {
    std::lock_guard lock(stats_mutex_);
    ++stats_.priority_fee_failures;
}

void FeeTables::count_network_fee_request() {
    std::lock_guard lock(stats_mutex_);
    ++stats_.network_fee_requests;
}

void FeeTables::record_network_fee_success(double fee_sol) {
    std::lock_guard lock(stats_mutex_);
    const std::uint64_t n = ++stats_.network_fee_successes;
    stats_.last_network_fee = fee_sol;
    last_.network_fee = clock_->now();
    stats_.avg_network_fee_sol = running_mean(stats_.avg_network_fee_sol, n, fee_sol);
}

void FeeTables::count_network_fee_failure() {
    std::lock_guard lock(stats_mutex_);
    ++stats_.network_fee_failures;
}

DynamicFeeStats FeeTables::stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

LastMeasurements FeeTables::last_measurements() const {
    std::lock_guard lock(stats_mutex_);
    return last_;
}

FeeTables& process_fee_tables() {
    // Never destroyed: a request finishing while the process exits may still count.
    static FeeTables* const tables = new FeeTables();
    return *tables;
}

}  // namespace vexarin::fees
