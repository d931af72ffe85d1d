/*
 * Builds three notices for the page from their arguments and fixed values alone; nothing is
 * cleared or reconfigured here.
 */
#include "events/maintenance_events.hpp"

#include <utility>

namespace vexarin::events {

Event global_cache_reset(std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["action"] = "clear_all_data";
    payload["timestamp"] = now_ms;
    // A fixed list that does not depend on what was stored before the reset.
    payload["affected"] = core::Json::array({"tokens", "trades", "transactions", "metadata", "stats"});
    return {"global-cache-reset", std::move(payload)};
}

Event trades_cleared(std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    // The empty list and the count of 0 agree, so a receiver may take its new state from either.
    payload["trades"] = core::Json::array();
    payload["count"] = 0;
    payload["timestamp"] = now_ms;
    return {"trades-cleared", std::move(payload)};
}

Event macd_config_updated(std::uint64_t fast_period, std::uint64_t slow_period, std::uint64_t signal_period) {
    core::Json payload = core::Json::object();
    payload["fast_period"] = fast_period;
    payload["slow_period"] = slow_period;
    payload["signal_period"] = signal_period;
    return {"macd-config-updated", std::move(payload)};
}

}  // namespace vexarin::events
