#include "radar/live_updates_events.hpp"

#include <exception>
#include <string>
#include <utility>

#include "radar/emit_all_cached_tokens_services.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::radar {

core::Status emit_radar_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view event,
                              const core::Json& payload) {
    if (!app) return core::Status::failure("Application handle not available");
    try {
        app->emit(event, payload);
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
    return core::Status::success();
}

core::Json token_removed_payload(std::string_view mint, std::string_view reason, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["mint"] = std::string(mint);
    payload["reason"] = std::string(reason);
    payload["timestamp"] = now_ms;
    return payload;
}

core::Json live_update_token_object(const model::LiveTokenData& token) {
    core::Json object = radar_sync_token(token);
    // The update list leaves the band and volume-balance series to the full sync.
    for (const char* key : {"boll_upper", "boll_middle", "boll_lower", "obv_value", "ma_obv_value"}) {
        object.erase(key);
    }
    return object;
}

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

core::Json live_update_stats_payload(const model::TokenStats& stats, const core::Json& cache_tokens,
                                     std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["cache_tokens"] = cache_tokens;
    payload["source"] = "live_update_sync";
    payload["timestamp"] = now_ms;
    payload["tokens"] = stats.total_tokens;
    payload["transactions"] = stats.total_transactions;
    return payload;
}

}  // namespace vexarin::radar
