// The unified cleanup: judges every cached token against a rule set
// (cleanup_rules.hpp) and removes the dead ones from the token cache. The
// store is not touched and no event is sent; a token with an open or partial
// trade always stays.
//
//   auto result = co_await services::unified_cleanup(services::default_cleanup_rules(), cleanup_services);
//
// The walk works on a copy of the cache's mint list taken at its start, so
// no cache lock is held while the store is asked about open trades; a token
// that leaves the cache meanwhile is skipped, one that joins it waits for
// the next run, and a judged token whose cached record shows a newer trade
// by the time of its removal stays.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "services/cleanup_rules.hpp"
#include "services/cleanup_services.hpp"

namespace vexarin::services {

inline constexpr std::string_view NO_POOL_ABORT = "❌ No database pool available - ABORTING cleanup to protect open trades";

struct UnifiedCleanupResult {
    std::uint64_t tokens_removed = 0;
    std::uint64_t tokens_kept = 0;
    // (mint, reason) per removed token, in the order of selection.
    std::vector<std::pair<std::string, std::string>> removal_reasons;
    CleanupRules rules_used;
    std::uint64_t execution_time_ms = 0;
};

// {"tokens_removed", "tokens_kept", "removal_reasons": [[mint, reason], …],
//  "rules_used": {…}, "execution_time_ms"}, in that order.
core::OrderedJson unified_cleanup_result_json(const UnifiedCleanupResult& result);

// One run. The application's start time is services.app_start() (a minute
// ago when it was never recorded). Fails only without a database pool
// (NO_POOL_ABORT), with nothing removed.
core::Task<core::Result<UnifiedCleanupResult>> unified_cleanup(CleanupRules rules, CleanupServices services);

// The time last_activity.txt holds (Unix ms as decimal text); when the file is
// missing, unreadable or holds no number, the current time with a line that
// says so. Fails only when the configuration directory cannot be found.
core::Task<core::Result<std::int64_t>> get_last_activity_time(CleanupServices services);

// The cleanup at application start: unified_cleanup with startup_cleanup_rules().
core::Task<core::Result<UnifiedCleanupResult>> run_startup_cache_cleanup(CleanupServices services);

}  // namespace vexarin::services
