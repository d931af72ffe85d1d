// The front end's cleanup commands:
//   get_cleanup_status        the periodic cleanup's status record
//   start_automatic_cleanup   starts the periodic cleanup (once per process);
//                             always AUTOMATIC_CLEANUP_STARTED
//   unified_cleanup {minScore?, maxPriceDrop?, maxInactiveMinutes?, minAgeMinutes?}
//                             cleans the token cache by the unified rules;
//                             the result object
//   clean_old_data {maxRetentionHours, maxTokens, minTransactions, minAgeHours}
//                             deletes old feed trades outside the newest
//                             tokens and the tokens with an open or partial
//                             trade; {"removed_tokens", "removed_transactions"}
//   get_cleanup_preview       the cached tokens that look dead; changes nothing
// ("intelligent_token_cleanup" lives with the token cache's commands.)
//
//   services::register_cleanup_commands(router, services::production_cleanup_services(rt, app_start));
#pragma once

#include <cstdint>
#include <optional>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "services/cleanup_rules.hpp"
#include "services/cleanup_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::services {

// clean_old_data refuses retention windows outside [0, this] hours.
inline constexpr std::int64_t kMaxRetentionHours = 1'000'000;

// The rule set of "unified_cleanup": each missing argument takes its default.
CleanupRules unified_cleanup_rules(std::optional<double> min_score, std::optional<double> max_price_drop,
                                   std::optional<std::int64_t> max_inactive_minutes,
                                   std::optional<std::int64_t> min_age_minutes);

// The body of "clean_old_data". Once the deletion has committed it answers
// success: when the count afterwards cannot be read, the answer carries the
// deleted rows as removed_transactions and a "warning".
core::Task<core::Result<core::OrderedJson>> clean_old_data(CleanupServices services, std::int64_t max_retention_hours,
                                                           std::int64_t max_tokens);

void register_cleanup_commands(shell::CommandRouter& router, CleanupServices services);

}  // namespace vexarin::services
