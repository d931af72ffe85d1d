// The fee estimator's process-wide tables: the last priority fee with the
// instant it was stored (fresh for 30 s on the tables' clock), every mint's
// decimals once read, and the request counters. Every calculator of the
// process shares one set (process_fee_tables()); a test makes its own on a
// virtual clock.
//
// Each table has its own mutex, held for a lookup, a store or a counter
// update only, never across a request. The only nesting: a cache hit counts
// itself while the fee cache is still held.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace vexarin::fees {

inline constexpr std::chrono::seconds PRIORITY_FEE_FRESHNESS{30};

struct DynamicFeeStats {
    std::uint64_t priority_fee_requests = 0;   // calls not answered from the cache
    std::uint64_t priority_fee_successes = 0;
    std::uint64_t priority_fee_failures = 0;   // error statuses and JSON-RPC error answers
    std::uint64_t network_fee_requests = 0;
    std::uint64_t network_fee_successes = 0;
    std::uint64_t network_fee_failures = 0;
    double avg_priority_fee_sol = 0.0;         // running means over the successes
    double avg_network_fee_sol = 0.0;
    double last_priority_fee = 0.0;
    double last_network_fee = 0.0;
    std::uint64_t cache_hits = 0;
    double api_latency_ms = 0.0;               // running mean over priority-fee successes
};

// When the latest successful answers arrived, on the tables' clock: the
// counters say what was measured, these say when. None before the first.
struct LastMeasurements {
    std::optional<core::Clock::time_point> priority_fee;
    std::optional<core::Clock::time_point> network_fee;
};

// A cached priority fee and the instant its answer arrived.
struct CachedPriorityFee {
    double fee_sol = 0.0;
    core::Clock::time_point stored_at{};
};

class FeeTables {
public:
    explicit FeeTables(core::Clock& clock = core::system_clock());
    FeeTables(const FeeTables&) = delete;
    FeeTables& operator=(const FeeTables&) = delete;

    core::Clock& clock() const { return *clock_; }

    // The cached priority fee and the instant its answer arrived while it is
    // fresh (less than 30 whole seconds old), counting the hit; nothing
    // otherwise.
    std::optional<CachedPriorityFee> fresh_priority_fee_entry();
    void store_priority_fee(double fee_sol);

    std::optional<std::uint8_t> cached_decimals(std::string_view mint) const;
    void store_decimals(std::string mint, std::uint8_t decimals);

    void count_priority_fee_request();
    void record_priority_fee_success(double fee_sol, double latency_ms);
    void count_priority_fee_failure();
    void count_network_fee_request();
    void record_network_fee_success(double fee_sol);
    void count_network_fee_failure();

    DynamicFeeStats stats() const;
    LastMeasurements last_measurements() const;

private:
    core::Clock* clock_;

    mutable std::mutex fee_mutex_;
    std::optional<double> fee_;
    core::Clock::time_point stored_at_{};

    mutable std::mutex decimals_mutex_;
    std::map<std::string, std::uint8_t, std::less<>> decimals_;

    mutable std::mutex stats_mutex_;
    DynamicFeeStats stats_;
    LastMeasurements last_;
};

// The tables of the running process, on the real clock.
FeeTables& process_fee_tables();

}  // namespace vexarin::fees
