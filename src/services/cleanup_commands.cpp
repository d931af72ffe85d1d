/*
 * Connects the front end's cleanup commands to the router and holds the bodies of the two that
 * remove data. The handlers that need the services capture their own copy of them, so they don't
 * depend on the caller's object. A unified cleanup turns its optional arguments into a rule set,
 * runs the cleanup and returns the result as JSON. Deleting old data checks its range, finds the
 * pool, counts, deletes and counts again, in that order, because the answer is built from the two
 * counts.
 */
#include "services/cleanup_commands.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "services/cleanup_jobs.hpp"
#include "services/cleanup_preview.hpp"
#include "services/periodic_cleanup.hpp"
#include "services/unified_cleanup.hpp"
#include "shell/router.hpp"

namespace vexarin::services {
namespace {

const core::Logger LOG{"vexarin::services::cleanup_commands"};

using JsonResult = core::Result<core::OrderedJson>;

core::Task<JsonResult> unified_cleanup_command(CleanupServices services, CleanupRules rules) {
    auto run = unified_cleanup(rules, std::move(services));
    auto result = co_await std::move(run);
    if (!result) co_return JsonResult::failure(result.error());
    LOG.info("Unified cleanup completed: {} removed, {} kept", result->tokens_removed, result->tokens_kept);
    // The removal has finished by now; a standard exception while the result is turned into JSON
    // becomes a failure result instead of escaping the coroutine.
    try {
        co_return unified_cleanup_result_json(*result);
    } catch (const std::exception& e) {
        co_return JsonResult::failure(std::string("Serialization error: ") + e.what());
    }
}

core::OrderedJson removed_counts(std::int64_t tokens, std::int64_t transactions) {
    core::OrderedJson out = core::OrderedJson::object();
    out["removed_tokens"] = tokens;
    out["removed_transactions"] = transactions;
    return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // A difference can only overflow when the signs differ, so the sign of b tells the direction:
    // INT64_MAX minus -1 gives INT64_MAX, and INT64_MIN minus 1 gives INT64_MIN.
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
    return out;
}

}  // namespace

CleanupRules unified_cleanup_rules(std::optional<double> min_score, std::optional<double> max_price_drop,
                                   std::optional<std::int64_t> max_inactive_minutes,
                                   std::optional<std::int64_t> min_age_minutes) {
    // Starting from the defaults keeps every rule the caller left out. With only a minimum score
    // of 7.0 given, the price limit stays at -50.0, inactivity at 1 minute and age at 2. The
    // cleanup type and the startup grace can't be set through this function.
    CleanupRules rules = default_cleanup_rules();
    if (min_score) rules.min_score_threshold = *min_score;
    if (max_price_drop) rules.max_price_drop_percent = *max_price_drop;
    if (max_inactive_minutes) rules.max_inactive_minutes = *max_inactive_minutes;
    if (min_age_minutes) rules.min_age_before_cleanup_minutes = *min_age_minutes;
    return rules;
}

core::Task<core::Result<core::OrderedJson>> clean_old_data(CleanupServices services, std::int64_t max_retention_hours,
                                                           std::int64_t max_tokens) {
    // Both ends are accepted: 0 and 1000000 pass, -1 and 1000001 fail. The check comes first, so a
    // refused call never reaches the pool.
    if (max_retention_hours < 0 || max_retention_hours > kMaxRetentionHours) {
        co_return JsonResult::failure(fmt::format("Invalid maxRetentionHours: {} (must be between 0 and {})",
                                                  max_retention_hours, kMaxRetentionHours));
    }
    // Stays null when no pool access is bound as well as when the lookup yields no pool; both
    // cases end in the same failure below.
    runtime::PoolPtr pool;
    if (services.rt.owned_pool) {
        auto finding = services.rt.owned_pool();
        pool = co_await std::move(finding);
    }
    if (!pool) co_return JsonResult::failure("App not initialized");

    // The baseline has to be read before the deletion, or there is nothing to subtract from. A
    // failure here returns while the data is still untouched.
    auto counting = pool->request(database_pool::GetTokenStats{});
    auto before = co_await std::move(counting);
    if (!before) co_return JsonResult::failure(before.error());

    auto deleting = pool->request(jobs::CleanupOldData{max_retention_hours, max_tokens});
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return JsonResult::failure(deleted.error());

    // The deletion has committed: from here on the answer is a success, so
    // that nobody retries a deletion that already happened.
    auto recounting = pool->request(database_pool::GetTokenStats{});
    auto after = co_await std::move(recounting);
    if (!after) {
        LOG.warn("⚠️ Old data deleted ({} transactions) but the counts afterwards could not be read: {}", *deleted,
                 after.error());
        // The job reports only deleted transaction rows, and without the second count no token
        // difference can be formed, so the token figure is 0.
        core::OrderedJson answer = removed_counts(0, static_cast<std::int64_t>(*deleted));
        answer["warning"] = "Old data was deleted, but the counts afterwards could not be read: " + after.error();
        co_return answer;
    }
    // The figures are differences between the totals, not the job's own row count: 1000
    // transactions before and 940 after give 60. Rows stored between the two counts reduce the
    // figure.
    co_return removed_counts(saturating_sub(before->total_tokens, after->total_tokens),
                             saturating_sub(before->total_transactions, after->total_transactions));
}

void register_cleanup_commands(shell::CommandRouter& router, CleanupServices services) {
    router.add_inline("get_cleanup_status", [] { return get_periodic_cleanup_status(); });
    router.add_inline("start_automatic_cleanup", [services] {
        start_periodic_unified_cleanup(services);
        return std::string(AUTOMATIC_CLEANUP_STARTED);
    });
    // The argument names stand in the same order as the handler's parameters; keep both lists in
    // step when adding one.
    router.add_async("unified_cleanup", {"minScore", "maxPriceDrop", "maxInactiveMinutes", "minAgeMinutes"},
                     [services](std::optional<double> min_score, std::optional<double> max_price_drop,
                                std::optional<std::int64_t> max_inactive, std::optional<std::int64_t> min_age) {
                         return unified_cleanup_command(
                             services, unified_cleanup_rules(min_score, max_price_drop, max_inactive, min_age));
                     });
    router.add_async("clean_old_data", {"maxRetentionHours", "maxTokens", "minTransactions", "minAgeHours"},
                     [services](std::int64_t hours, std::int64_t max_tokens, std::int64_t, std::int64_t) {
                         return clean_old_data(services, hours, max_tokens);
                     });
    router.add_async("get_cleanup_preview", [services] { return get_cleanup_preview(services); });
}

}  // namespace vexarin::services
