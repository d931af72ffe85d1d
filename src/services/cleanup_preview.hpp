// The cleanup preview: which cached tokens look dead by three fixed rules of
// inactivity, score and price drop, without changing anything. Its
// thresholds are its own, not those of the periodic or unified cleanups, and
// it does not look at open trades.
//
//   {"cache_analysis": {"removal_count", "tokens_to_remove": […], "total_cached"},
//    "db_preview": [] or null, "timestamp"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "model/live_token_data.hpp"
#include "services/cleanup_services.hpp"

namespace vexarin::services {

// The entry for one cached token when a rule matches it:
// {"mint" (first 8 characters), "minutes_inactive", "price_change", "reason",
//  "score", "symbol" (null without one)}; nothing when no rule matches.
std::optional<core::Json> preview_entry(const model::LiveTokenData& token, std::int64_t now_ms);

// The whole answer over the given cached tokens. `db_preview`: the pool's
// preview, or nothing (null in the answer).
core::Json cleanup_preview_answer(std::size_t total_cached, const std::vector<model::LiveTokenData>& tokens,
                                  std::optional<std::vector<std::string>> db_preview, std::int64_t now_ms,
                                  std::int64_t answered_ms);

// The "get_cleanup_preview" command's body: the pool's preview through the
// commands' pool access, then a walk of a copy of the cache's mint list.
core::Task<core::Json> get_cleanup_preview(CleanupServices services);

}  // namespace vexarin::services
