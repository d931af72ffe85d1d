// The periodic token cleanup: once a minute it walks every token of the
// store's metadata table and removes, from the store and the token cache,
// each token that has had no trade for more than two whole minutes or whose
// price has fallen more than 50 % below its high. Tokens with an open or
// partial trade, tokens younger than two minutes and tokens whose state
// cannot be read always stay, and so does a selected token that opens a trade
// or stores a feed trade newer than the ones its judgement saw before the
// deletion runs (the deletion checks both in its own transaction). After a
// removal the front end hears of it ("cache-tokens-removed"), candle trackers
// of the removed tokens are dropped and the cache is re-synchronised with the
// store.
//
//   services::start_periodic_unified_cleanup(cleanup_services);  // once per process counts
//
// The loop waits 60 s, runs, then runs on a 60 s interval (its first tick at
// once); each run is awaited before the next tick, and a tick missed while a
// run was still going is not made up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "services/cleanup_services.hpp"

namespace vexarin::services {

inline constexpr std::chrono::seconds kPeriodicCleanupStartDelay{60};
inline constexpr std::chrono::seconds kPeriodicCleanupInterval{60};
// No run removes anything before the application has run this long.
inline constexpr std::int64_t kPeriodicCleanupMinAppRunningMs = 120'000;
// Tokens younger than this are never examined further.
inline constexpr std::int64_t kPeriodicCleanupMinTokenAgeMs = 120'000;
// More whole minutes than this without a trade select a token.
inline constexpr std::int64_t kPeriodicCleanupMaxInactiveMinutes = 2;
// A fall from the highest to the last price below this percentage selects it.
inline constexpr double kPeriodicCleanupPriceDropPercent = -50.0;

inline constexpr std::string_view AUTOMATIC_CLEANUP_STARTED =
    "Aggressive periodic cleanup system started - runs every 60 seconds after 60s delay";

// What one run did; the loop ignores it, tests read it.
struct PeriodicRunReport {
    bool examined = false;                // false: skipped before looking at any token
    std::vector<std::string> selected;     // in selection order
    std::vector<std::string> removed;      // gone from the store and the cache
    std::vector<std::string> kept_open;    // selected, kept because a trade opened meanwhile
    std::vector<std::string> kept_active;  // selected, kept because a newer feed trade was stored meanwhile
    std::int32_t kept = 0;
};

// The signed price change the price rule reads: (last − highest) / highest
// × 100, 0 when either price is missing or not positive.
double price_change_from_high(double last_price, double highest_price);

// One complete run; never fails (every failure is logged and resolved toward
// keeping data).
core::Task<PeriodicRunReport> run_simple_cleanup(CleanupServices services);

// Emits "cache-tokens-removed" for the removed mints (a warning without an
// application handle).
void sync_cache_and_frontend_after_cleanup(const CleanupServices& services, const std::vector<std::string>& mints);

// Makes the token cache hold exactly the tokens with a stored trade in the
// last 24 hours: drops the others ("cache-token-removed" each) and rebuilds
// the missing ones ("individual-token-update" each, the record as cached).
// Errors: "No database pool available", "Failed to get DB tokens: {e}".
core::Task<core::Status> force_cache_db_resync_after_cleanup(CleanupServices services);

// The loop: the start-up delay, then a run per interval, for ever.
core::Task<void> periodic_cleanup_loop(CleanupServices services);

// Starts the loop once; later calls only log.
class PeriodicCleanup {
public:
    // True when this call started the loop (on services.rt.executor).
    bool start(CleanupServices services);
    bool started() const { return started_.load(); }

private:
    std::atomic<bool> started_{false};
};

// The process's periodic cleanup.
PeriodicCleanup& periodic_cleanup();

// periodic_cleanup().start(services), for the radar's start, the start-up
// sequence and "start_automatic_cleanup".
void start_periodic_unified_cleanup(CleanupServices services);

// {"description", "global_rule"…}: whether the process's loop has started,
// its schedule and its rules.
core::Json get_periodic_cleanup_status();

}  // namespace vexarin::services
