/*
 * Shapes the payloads of the token cache's load, clearing and refresh, and of a closed candle.
 * Each function only builds an Event from its arguments, with the time passed in by the caller,
 * and keeps no state. Scores and RSI values pass through json_number, so one that is not finite
 * becomes null.
 */
#include "events/cache_events.hpp"

#include <utility>

namespace vexarin::events {

// The percentage is a whole number rounded down: 2 of 3 gives 200 / 3 = 66, and 199 of 200 still
// gives 99, so 100 appears only with the last token. `total` must be at least 1, since it is the
// divisor; an empty list must not get here.
Event cache_init_progress(std::uint64_t current, std::uint64_t total, std::string_view mint,
                          const std::optional<std::string>& symbol) {
    core::Json payload = core::Json::object();
    payload["action"] = "cache_initialization_progress";
    payload["current"] = current;
    payload["total"] = total;
    payload["mint"] = std::string(mint);
    // Only an absent symbol becomes "UNK"; one that is present is passed on as it is.
    payload["symbol"] = symbol.value_or("UNK");
    // current <= total, so the product cannot overflow for any list in memory.
    payload["percentage"] = static_cast<std::uint32_t>(current * 100 / total);
    return {"cache-init-progress", std::move(payload)};
}

Event cache_init_complete(std::uint64_t total, std::int64_t loaded, double top_score, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "cache_initialization_complete";
    payload["total_processed"] = total;
    payload["successfully_loaded"] = loaded;
    payload["top_score"] = core::json_number(top_score);
    payload["timestamp"] = now_ms;
    return {"cache-init-complete", std::move(payload)};
}

Event cache_cleared(std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["tokens"] = core::Json::array();
    payload["count"] = 0;
    payload["timestamp"] = now_ms;
    return {"cache-cleared", std::move(payload)};
}

Event cache_force_refresh(std::uint64_t metadata_count, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["metadata_count"] = metadata_count;
    payload["timestamp"] = now_ms;
    return {"cache-force-refresh", std::move(payload)};
}

core::Json candle_closed_payload(const std::string& mint, std::optional<double> rsi_value,
                                 std::optional<double> comprehensive_score, std::int64_t timestamp_ms) {
    core::Json payload = core::Json::object();
    payload["comprehensive_score"] = core::json_number(comprehensive_score);
    payload["mint"] = mint;
    payload["rsi_value"] = core::json_number(rsi_value);
    payload["timestamp"] = timestamp_ms;
    return payload;
}

// Wraps candle_closed_payload, so the event and the bare payload cannot drift apart.
Event candle_closed(const std::string& mint, std::optional<double> rsi_value,
                    std::optional<double> comprehensive_score, std::int64_t timestamp_ms) {
    return {"candle-closed", candle_closed_payload(mint, rsi_value, comprehensive_score, timestamp_ms)};
}

}  // namespace vexarin::events
