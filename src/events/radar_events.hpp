// The events that keep the front end's token radar in step with the token
// cache and the store. Every payload is a JSON object with its keys in byte
// order; "timestamp" is the given Unix ms.
//
//   cache-radar-sync       {action, count, recalculated, source, timestamp, tokens}
//   cache-tokens-updated   {action, count, source, timestamp, tokens, updated_count, updated_mints}
//   cache-token-removed    {mint, reason, timestamp}
//   cache-tokens-removed   {action, count, mints, source, timestamp}
//                          {count, mints, reason, timestamp} (periodic cleanup)
//   cache-data             {action, cache_stats, source, timestamp, tokens}
//   cache-refreshed        {action, cache_stats, source, timestamp}
//   cleanup-completed      {action, source, timestamp}
//   scan-completed         {action, source, timestamp, tokens_count}
//   database-stats-update  {[cache_tokens,] source, timestamp, tokens, transactions}
//   database-stats-update  {active_tokens_24h, timestamp, tokens, transactions}   (the running count)
//   radar-heartbeat        {timestamp}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "events/event.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::events {

// Every cached token, `tokens` being their radar_sync_token objects.
Event cache_radar_sync(core::Json tokens, std::int64_t now_ms);

// `cached` in the cache's order; `updated` the tokens rebuilt this cycle.
core::Json tokens_updated_payload(const std::vector<model::LiveTokenData>& cached,
                                  const std::vector<model::LiveTokenData>& updated, std::int64_t now_ms);
Event cache_tokens_updated(const std::vector<model::LiveTokenData>& cached,
                           const std::vector<model::LiveTokenData>& updated, std::int64_t now_ms);

// One token left the cache; `reason` says which cleanup removed it.
core::Json token_removed_payload(std::string_view mint, std::string_view reason, std::int64_t now_ms);
Event cache_token_removed(std::string_view mint, std::string_view reason, std::int64_t now_ms);

// A list of tokens left the cache at once.
Event cache_tokens_removed(const std::vector<std::string>& mints, std::int64_t now_ms);
// The periodic cleanup removed these tokens from the store and the cache:
// {count, mints, reason: "periodic_cleanup", timestamp}.
Event periodic_cleanup_tokens_removed(const std::vector<std::string>& mints, std::int64_t now_ms);

// The radar's first list: `tokens` the records as they are (their own key
// names), `cache_stats` the cache's statistics.
Event cache_data(core::Json tokens, core::Json cache_stats, std::int64_t now_ms);

// The cache was reloaded from the store.
Event cache_refreshed(core::Json cache_stats, std::int64_t now_ms);

// The radar's start finished its cleanup, then its scan of `tokens_count`
// cached tokens.
Event cleanup_completed(std::int64_t now_ms);
Event scan_completed(std::uint64_t tokens_count, std::int64_t now_ms);

// The stored token and transaction counts, one form per sender (the "source"
// tells them apart): after the cache load (with the number of tokens it
// loaded), after the radar sent the whole cache, and after a live update
// cycle (`cache_tokens` being the cache statistics' "entry_count", carried as
// given).
Event database_stats_after_cache_load(const model::TokenStats& stats, std::int64_t loaded, std::int64_t now_ms);
Event database_stats_after_radar_sync(const model::TokenStats& stats, std::int64_t now_ms);
core::Json live_update_stats_payload(const model::TokenStats& stats, const core::Json& cache_tokens,
                                     std::int64_t now_ms);
Event database_stats_after_live_update(const model::TokenStats& stats, const core::Json& cache_tokens,
                                       std::int64_t now_ms);
// The running count the application sends every second and after writes.
Event database_stats_realtime(const model::TokenStats& stats, std::int64_t now_ms);

// The radar's pulse, every second while the application runs.
Event radar_heartbeat(std::int64_t now_ms);

}  // namespace vexarin::events
