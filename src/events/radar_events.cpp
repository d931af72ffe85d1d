/*
 * Builds the events that tell the page about the token cache, its cleanup and scan, and the
 * database totals. Each builder takes the time from its caller and returns a payload without
 * sending it or touching the cache. Several builders share one event name but fill different keys,
 * so a receiver has to go by the keys present, or by source or reason where they are sent.
 * Payloads also needed without their event have a function of their own, which the event builder
 * wraps.
 */
#include "events/radar_events.hpp"

#include <optional>
#include <utility>

#include "events/token_update_event.hpp"

namespace vexarin::events {
namespace {

constexpr std::string_view kDatabaseStatsUpdate = "database-stats-update";
constexpr std::string_view kCacheTokenRemoved = "cache-token-removed";
constexpr std::string_view kCacheTokensRemoved = "cache-tokens-removed";
constexpr std::string_view kCacheTokensUpdated = "cache-tokens-updated";

// Common body of the statistics events that name a source. Without a cache_tokens value the key is
// left out and not sent as null, so a receiver can tell "not stated" from a count of 0.
core::Json database_stats_payload(const model::TokenStats& stats, const char* source,
                                  const std::optional<core::Json>& cache_tokens, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    if (cache_tokens) payload["cache_tokens"] = *cache_tokens;
    payload["source"] = source;
    payload["timestamp"] = now_ms;
    payload["tokens"] = stats.total_tokens;
    payload["transactions"] = stats.total_transactions;
    return payload;
}

}  // namespace

Event cache_radar_sync(core::Json tokens, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "tokens_updated";
    // The size has to be read before tokens is moved into the payload below, as a moved-from value
    // no longer tells how many there were.
    payload["count"] = tokens.size();
    // Fixed text like the source: the tokens are sent as given, so the caller must have
    // recalculated them beforehand.
    payload["recalculated"] = true;
    payload["source"] = "mem_cache_with_forced_recalc";
    payload["timestamp"] = now_ms;
    payload["tokens"] = std::move(tokens);
    return {"cache-radar-sync", std::move(payload)};
}

// Sends the full objects of the cached tokens but only the mints of the updated ones. With 5
// cached and 2 updated tokens, count is 5, updated_count is 2 and updated_mints has 2 entries. The
// two lists are not compared, and a mint that appears twice in one is counted twice.
core::Json tokens_updated_payload(const std::vector<model::LiveTokenData>& cached,
                                  const std::vector<model::LiveTokenData>& updated, std::int64_t now_ms) {
    core::Json tokens = core::Json::array();
    for (const auto& token : cached) tokens.push_back(live_update_token_object(token));
    core::Json updated_mints = core::Json::array();
    for (const auto& token : updated) updated_mints.push_back(token.mint);

    core::Json payload = core::Json::object();
    payload["action"] = "tokens_updated";
    payload["count"] = static_cast<std::uint64_t>(cached.size());
    payload["source"] = "mem_live_updates";
    payload["timestamp"] = now_ms;
    payload["tokens"] = std::move(tokens);
    payload["updated_count"] = static_cast<std::uint64_t>(updated.size());
    payload["updated_mints"] = std::move(updated_mints);
    return payload;
}

Event cache_tokens_updated(const std::vector<model::LiveTokenData>& cached,
                           const std::vector<model::LiveTokenData>& updated, std::int64_t now_ms) {
    return {kCacheTokensUpdated, tokens_updated_payload(cached, updated, now_ms)};
}

// Mint and reason are copied into strings, so the payload may outlive the views passed in.
core::Json token_removed_payload(std::string_view mint, std::string_view reason, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["mint"] = std::string(mint);
    payload["reason"] = std::string(reason);
    payload["timestamp"] = now_ms;
    return payload;
}

Event cache_token_removed(std::string_view mint, std::string_view reason, std::int64_t now_ms) {
    return {kCacheTokenRemoved, token_removed_payload(mint, reason, now_ms)};
}

// Same event name as the periodic cleanup below, but this form carries an action and a source
// where the other carries a reason. An empty list still gives an event, with a count of 0.
Event cache_tokens_removed(const std::vector<std::string>& mints, std::int64_t now_ms) {
    core::Json payload{
        {"action", "tokens_removed"},
        {"count", mints.size()},
        {"mints", mints},
        {"source", "mem_cache_removal"},
        {"timestamp", now_ms},
    };
    return {kCacheTokensRemoved, std::move(payload)};
}

// Has no action or source key; the fixed reason is what marks a removal by the periodic cleanup.
Event periodic_cleanup_tokens_removed(const std::vector<std::string>& mints, std::int64_t now_ms) {
    core::Json payload{
        {"count", mints.size()},
        {"mints", mints},
        {"reason", "periodic_cleanup"},
        {"timestamp", now_ms},
    };
    return {kCacheTokensRemoved, std::move(payload)};
}

// Both JSON arguments are taken by value and moved on, so a caller that moves them in avoids
// copying a large token list.
Event cache_data(core::Json tokens, core::Json cache_stats, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "radar_initial_data";
    payload["cache_stats"] = std::move(cache_stats);
    payload["source"] = "mem_cache";
    payload["tokens"] = std::move(tokens);
    payload["timestamp"] = now_ms;
    return {"cache-data", std::move(payload)};
}

// Carries the cache statistics without the tokens, so a receiver that needs the list has to get it
// another way.
Event cache_refreshed(core::Json cache_stats, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "cache_refreshed";
    payload["cache_stats"] = std::move(cache_stats);
    payload["source"] = "mem_cache";
    payload["timestamp"] = now_ms;
    return {"cache-refreshed", std::move(payload)};
}

Event cleanup_completed(std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "cleanup_completed";
    payload["source"] = "radar_initialization";
    payload["timestamp"] = now_ms;
    return {"cleanup-completed", std::move(payload)};
}

// Shares its source text with the cleanup notice above, so the two are told apart by the event
// name or the action.
Event scan_completed(std::uint64_t tokens_count, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "scan_completed";
    payload["source"] = "radar_initialization";
    payload["timestamp"] = now_ms;
    payload["tokens_count"] = tokens_count;
    return {"scan-completed", std::move(payload)};
}

Event database_stats_after_cache_load(const model::TokenStats& stats, std::int64_t loaded, std::int64_t now_ms) {
    // The loaded count is wrapped in Json to fill the optional, so cache_tokens is present even
    // when nothing was loaded and the count is 0.
    return {kDatabaseStatsUpdate, database_stats_payload(stats, "initial_cache_load", core::Json(loaded), now_ms)};
}

Event database_stats_after_radar_sync(const model::TokenStats& stats, std::int64_t now_ms) {
    // The empty optional leaves cache_tokens out of this event.
    return {kDatabaseStatsUpdate, database_stats_payload(stats, "emit_all_tokens_sync", std::nullopt, now_ms)};
}

// Takes cache_tokens as ready JSON and passes it on unchanged, so its shape is the caller's
// choice.
core::Json live_update_stats_payload(const model::TokenStats& stats, const core::Json& cache_tokens,
                                     std::int64_t now_ms) {
    return database_stats_payload(stats, "live_update_sync", cache_tokens, now_ms);
}

Event database_stats_after_live_update(const model::TokenStats& stats, const core::Json& cache_tokens,
                                       std::int64_t now_ms) {
    return {kDatabaseStatsUpdate, live_update_stats_payload(stats, cache_tokens, now_ms)};
}

// Built apart from the common body: it adds the tokens active in 24 hours and has neither source
// nor cache_tokens, so a receiver must not count on those two keys under this event name.
Event database_stats_realtime(const model::TokenStats& stats, std::int64_t now_ms) {
    return {kDatabaseStatsUpdate, core::Json{{"active_tokens_24h", stats.active_tokens_24h},
                                             {"timestamp", now_ms},
                                             {"tokens", stats.total_tokens},
                                             {"transactions", stats.total_transactions}}};
}

// The time is the whole payload, so a receiver can judge from it how recent the last beat is.
Event radar_heartbeat(std::int64_t now_ms) { return {"radar-heartbeat", core::Json{{"timestamp", now_ms}}}; }

}  // namespace vexarin::events
