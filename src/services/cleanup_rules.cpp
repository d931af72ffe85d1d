#include "services/cleanup_rules.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::services {
namespace {

const core::Logger LOG{"vexarin::services::unified_cleanup"};

constexpr std::int64_t kMinuteMs = 60'000;
// Check 1 waits until the application has run this long...
constexpr std::int64_t kAlreadyDeadAppRunningMs = 300'000;
// ...and removes tokens whose newest trade lies this far before its start.
constexpr std::int64_t kAlreadyDeadBeforeStartMs = 660'000;
// A weak token stays while it traded within this many minutes.
constexpr std::int64_t kWeakTokenRecentMinutes = 5;
constexpr double kGoodScore = 7.0;
constexpr std::int64_t kGoodScoreExtraMinutes = 2;
constexpr double kHighVolume = 50'000.0;
constexpr std::int64_t kHighVolumeExtraMinutes = 1;

// Whole minutes from `from` to `to` (rounded toward zero) when `from` lies
// before `to`, else 0. Saturates instead of overflowing on absurd times.
std::int64_t minutes_after(std::int64_t from, std::int64_t to) {
    if (from >= to) return 0;
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(to, from, &diff)) return INT64_MAX / kMinuteMs;
    return diff / kMinuteMs;
}

// Whole minutes (toward zero, signed) of `to − from`, saturating.
std::int64_t signed_minutes(std::int64_t from, std::int64_t to) {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(to, from, &diff)) return to > from ? INT64_MAX / kMinuteMs : INT64_MIN / kMinuteMs;
    return diff / kMinuteMs;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

std::string one_decimal(double value) { return core::format_fixed(value, 1); }

}  // namespace

std::string_view cleanup_type_name(CleanupType type) {
    return type == CleanupType::OnStartup ? "OnStartup" : "Periodic";
}

CleanupRules default_cleanup_rules() { return CleanupRules{}; }

CleanupRules startup_cleanup_rules() {
    CleanupRules rules;
    rules.cleanup_type = CleanupType::OnStartup;
    rules.max_inactive_minutes = 10;
    return rules;
}

core::OrderedJson cleanup_rules_json(const CleanupRules& rules) {
    core::OrderedJson out = core::OrderedJson::object();
    out["cleanup_type"] = std::string(cleanup_type_name(rules.cleanup_type));
    out["min_score_threshold"] = core::json_number<core::OrderedJson>(rules.min_score_threshold);
    out["max_price_drop_percent"] = core::json_number<core::OrderedJson>(rules.max_price_drop_percent);
    out["max_inactive_minutes"] = rules.max_inactive_minutes;
    out["min_age_before_cleanup_minutes"] = rules.min_age_before_cleanup_minutes;
    out["app_startup_grace_period_minutes"] = rules.app_startup_grace_period_minutes;
    return out;
}

std::optional<std::string> should_remove_token(const model::LiveTokenData& token, const CleanupRules& rules,
                                               std::int64_t now_ms, std::int64_t app_start_ms) {
    const std::string_view mint8 = core::short_id(token.mint);
    const std::int64_t inactive = minutes_after(token.last_transaction, now_ms);
    const std::int64_t age = token.first_transaction > 0 ? minutes_after(token.first_transaction, now_ms) : 0;
    const std::int64_t app_running = signed_minutes(app_start_ms, now_ms);
    const std::int64_t before_app = minutes_after(token.last_transaction, app_start_ms);
    const double score = token.comprehensive_score;
    const double change = token.price_change_total;

    // 1. Dead before the application even started: once it has run five
    //    minutes, a token whose newest trade lies eleven minutes or more
    //    before the start goes, whatever protects it below.
    std::int64_t running_ms = 0;
    std::int64_t dead_before_ms = 0;
    if (token.last_transaction < app_start_ms && !__builtin_sub_overflow(now_ms, app_start_ms, &running_ms) &&
        running_ms >= kAlreadyDeadAppRunningMs &&
        !__builtin_sub_overflow(app_start_ms, token.last_transaction, &dead_before_ms) &&
        dead_before_ms >= kAlreadyDeadBeforeStartMs) {
        LOG.info("💀 Token {} marked for removal: Already inactive {}m before app start (> 10m) - app running {}m",
                 mint8, before_app, app_running);
        return fmt::format("Already inactive {}m before app start", before_app);
    }
    // 2. Too young to judge.
    if (age < rules.min_age_before_cleanup_minutes) {
        LOG.info("🛡️ Token {} protected by age: {}m < {}m", mint8, age, rules.min_age_before_cleanup_minutes);
        return std::nullopt;
    }
    // 3. The application has only just started.
    if (app_running < rules.app_startup_grace_period_minutes) {
        LOG.info("🛡️ Token {} protected by app startup grace: {}m < {}m", mint8, app_running,
                 rules.app_startup_grace_period_minutes);
        return std::nullopt;
    }
    // 4. A weak token is judged by its recent activity alone.
    if (score < rules.min_score_threshold) {
        if (inactive > kWeakTokenRecentMinutes) {
            LOG.info(" 💀 Token {} marked for removal: Score {} < {} AND inactive {}m", mint8, one_decimal(score),
                     one_decimal(rules.min_score_threshold), inactive);
            return fmt::format("Score too low: {} < {} (inactive {}m)", one_decimal(score),
                               one_decimal(rules.min_score_threshold), inactive);
        }
        LOG.info(" \uFE0F Token {} protected despite low score: Recent activity ({}m ago)", mint8, inactive);
        return std::nullopt;
    }
    // 5. Collapsed price.
    if (change < rules.max_price_drop_percent) {
        LOG.info("💀 Token {} marked for removal: Price drop {}% < {}%", mint8, one_decimal(change),
                 one_decimal(rules.max_price_drop_percent));
        return fmt::format("Price drop too severe: {}% < {}%", one_decimal(change),
                           one_decimal(rules.max_price_drop_percent));
    }
    // 6. Active enough.
    if (inactive <= rules.max_inactive_minutes) {
        LOG.info("✅ Token {} kept: Score={}, Price={}%, Inactive={}m, Age={}m, InactiveBeforeApp={}m", mint8,
                 one_decimal(score), one_decimal(change), inactive, age, before_app);
        return std::nullopt;
    }
    // 7. A good score buys two more minutes...
    if (score >= kGoodScore && inactive <= saturating_add(rules.max_inactive_minutes, kGoodScoreExtraMinutes)) {
        LOG.info("🛡️ Token {} protected by good score: Inactive {}m but score {}", mint8, inactive, one_decimal(score));
        return std::nullopt;
    }
    // 8. ...and a high volume one.
    if (token.total_volume > kHighVolume &&
        inactive <= saturating_add(rules.max_inactive_minutes, kHighVolumeExtraMinutes)) {
        LOG.info("🛡️ Token {} protected by high volume: Inactive {}m but volume {}", mint8, inactive,
                 core::format_fixed(token.total_volume, 0));
        return std::nullopt;
    }
    // 9. Quiet for too long.
    LOG.info("💀 Token {} marked for removal: Inactive {}m > {}m", mint8, inactive, rules.max_inactive_minutes);
    return fmt::format("Inactive too long: {}m > {}m", inactive, rules.max_inactive_minutes);
}

}  // namespace vexarin::services
