// The unified cleanup's rules: which cached tokens are dead. One rule set
// (`CleanupRules`) and one decision (`should_remove_token`) serve the
// on-demand cleanup of the token cache and the cleanup at application start.
//
//   if (auto reason = services::should_remove_token(token, rules, now_ms, app_start_ms)) drop(token, *reason);
//
// The decision is pure: it reads its arguments and writes log lines, nothing
// else. The caller protects tokens with open trades before asking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::services {

enum class CleanupType {
    OnStartup,  // a cleanup run at application start
    Periodic,   // a cleanup run on request or on a schedule
};

// "OnStartup" or "Periodic".
std::string_view cleanup_type_name(CleanupType type);

struct CleanupRules {
    CleanupType cleanup_type = CleanupType::Periodic;
    // A score below this makes a token weak.
    double min_score_threshold = 5.0;
    // A total price change below this percentage (negative) removes a token.
    double max_price_drop_percent = -50.0;
    // Whole minutes without a trade a token may have.
    std::int64_t max_inactive_minutes = 1;
    // Tokens younger than this many whole minutes always stay.
    std::int64_t min_age_before_cleanup_minutes = 2;
    // For this many whole minutes after the application started nothing goes.
    std::int64_t app_startup_grace_period_minutes = 0;

    bool operator==(const CleanupRules&) const = default;
};

// The rules of the "unified_cleanup" command when it is called without
// arguments: Periodic, 5.0, −50.0, 1, 2, 0.
CleanupRules default_cleanup_rules();

// The rules of the cleanup at application start, run right after the cache
// has been loaded from the store: kind OnStartup, the command's score, price
// and age thresholds, no grace (it runs in the first seconds), and ten
// minutes of inactivity, so that it drops what died before the start rather
// than everything that did not trade in the last minute of a downtime.
CleanupRules startup_cleanup_rules();

// {"cleanup_type", "min_score_threshold", "max_price_drop_percent",
//  "max_inactive_minutes", "min_age_before_cleanup_minutes",
//  "app_startup_grace_period_minutes"}, in that order.
core::OrderedJson cleanup_rules_json(const CleanupRules& rules);

// The removal reason for a cached token, or nothing to keep it. `now_ms` and
// `app_start_ms` are Unix milliseconds. Nine checks in order; the first that
// decides ends it (see cleanup_rules.cpp).
std::optional<std::string> should_remove_token(const model::LiveTokenData& token, const CleanupRules& rules,
                                               std::int64_t now_ms, std::int64_t app_start_ms);

}  // namespace vexarin::services
