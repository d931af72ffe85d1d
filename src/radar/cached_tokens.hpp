// The radar's view of the token cache: every live token (reloading an empty
// cache from the database on the spot), the subscription view's filters and
// ordering, and the removal of tokens the database pool has deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::radar {

// What a radar subscriber asks for. Only "min_score", "min_volume" and
// "max_age_minutes" of a `filters` object are read.
struct RadarSubscriptionRequest {
    std::optional<core::Json> filters;
    std::optional<std::string> sort_by;  // absent: "comprehensive_score"
    std::optional<std::uint64_t> limit;  // absent: 500
};

// All cached tokens, highest score first. An empty cache is rebuilt from the
// stored live tokens first (through the runtime's pool). Errors: "Database
// pool not available", "Database error: {e}".
core::Task<core::Result<std::vector<model::LiveTokenData>>> get_cached_tokens(const runtime::Runtime& rt);

// Drops tokens without a positive score, applies the request's filters,
// orders by its key and cuts to its limit. `now_ms` is the age filter's now.
std::vector<model::LiveTokenData> apply_filters_and_sorting(std::vector<model::LiveTokenData> tokens,
                                                               const RadarSubscriptionRequest& request);
std::vector<model::LiveTokenData> apply_filters_and_sorting(std::vector<model::LiveTokenData> tokens,
                                                               const RadarSubscriptionRequest& request,
                                                               std::int64_t now_ms);

// Drops the mints from the token cache and announces them
// ("cache-tokens-removed" to the runtime's handle); answers how many were
// given.
core::Task<core::Result<std::size_t>> remove_tokens_from_cache(std::vector<std::string> mints,
                                                               const runtime::Runtime& rt);

}  // namespace vexarin::radar
