// The events of the radar's live update cycle and start, and the one way the
// radar sends an event: through an application handle, with a failure the
// caller can log instead of an exception.
//
//   cache-token-removed   {mint, reason, timestamp}
//   cache-tokens-updated  {action, count, source, timestamp, tokens, updated_count, updated_mints}
//   database-stats-update {cache_tokens, source, timestamp, tokens, transactions}
//
// Keys come out in byte order (core::Json); "timestamp" is the given Unix ms.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// Emits through `app`. Fails with the delivery's own text, or with
// "Application handle not available" when `app` is null.
core::Status emit_radar_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view event,
                              const core::Json& payload);

core::Json token_removed_payload(std::string_view mint, std::string_view reason, std::int64_t now_ms);

// One cached token as the update lists it: its "cache-radar-sync" object
// (emit_all_cached_tokens_services.hpp) without the Bollinger and OBV keys
// (66 keys).
core::Json live_update_token_object(const model::LiveTokenData& token);

// `cached` in the cache's order; `updated` the tokens rebuilt this cycle.
core::Json tokens_updated_payload(const std::vector<model::LiveTokenData>& cached,
                                  const std::vector<model::LiveTokenData>& updated, std::int64_t now_ms);

// `cache_tokens` is the cache statistics' "entry_count", carried as given.
core::Json live_update_stats_payload(const model::TokenStats& stats, const core::Json& cache_tokens,
                                     std::int64_t now_ms);

}  // namespace vexarin::radar
