#include "events/token_update_event.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/process_state.hpp"
#include "core/wall_clock.hpp"
#include "model/token_json.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::events {
namespace {

constexpr std::string_view kEventName = "individual-token-update";
constexpr const char* kEmitFailed = "Failed to emit individual token update: ";

// The front end's names for three of the record's fields.
void rename_key(core::Json& payload, const char* from, const char* to) {
    auto it = payload.find(from);
    if (it == payload.end()) return;
    core::Json value = std::move(*it);
    payload.erase(it);
    payload[to] = std::move(value);
}

}  // namespace

std::atomic<bool>& radar_initialization_in_progress() {
    struct Cell {
        std::atomic<bool> in_progress{false};
    };
    return core::state<Cell>().in_progress;
}

core::Json individual_token_update_payload(const model::LiveTokenData& token, std::int64_t now_ms) {
    core::Json payload = token;  // the record's 70 keys, histories left out
    rename_key(payload, "holder_count", "holders");
    rename_key(payload, "top_10_holders_ratio", "top10");
    rename_key(payload, "dev_percentage", "dev_pct");
    // The record has no MACD velocity of its own; the front end reads the
    // transaction velocity under that name.
    payload["macd_velocity"] = core::json_number(token.tx_velocity_per_minute);
    payload["timestamp"] = now_ms;
    return payload;
}

Event individual_token_update(const model::LiveTokenData& token, std::int64_t now_ms) {
    return {kEventName, individual_token_update_payload(token, now_ms)};
}

Event individual_token_record_update(const model::LiveTokenData& token) { return {kEventName, core::Json(token)}; }

core::Json radar_sync_token(const model::LiveTokenData& token) {
    // The list carries one stamp for all of its tokens.
    core::Json object = individual_token_update_payload(token, 0);
    object.erase("timestamp");
    return object;
}

core::Json live_update_token_object(const model::LiveTokenData& token) {
    core::Json object = radar_sync_token(token);
    // The update list leaves the band and volume-balance series to the full sync.
    for (const char* key : {"boll_upper", "boll_middle", "boll_lower", "obv_value", "ma_obv_value"}) {
        object.erase(key);
    }
    return object;
}

core::Status emit_prepared_token_update(const shell::AppHandle& app, Event event) {
    // The stamp is read after every other value has been taken.
    event.payload["timestamp"] = core::now_millis();
    return emit_checked(app, event, kEmitFailed);
}

core::Task<core::Status> emit_individual_token_update(std::shared_ptr<shell::AppHandle> app,
                                                      const model::LiveTokenData& token) {
    // Read once: a call that reads the flag just before it is set still emits.
    if (radar_initialization_in_progress().load(std::memory_order_acquire)) co_return core::Status::success();
    if (!app) co_return core::Status::failure(std::string(kEmitFailed) + "no application handle");
    core::Status emitted = core::Status::success();
    try {
        emitted = emit_prepared_token_update(*app, individual_token_update(token, 0));
    } catch (const std::exception& e) {
        emitted = core::Status::failure(std::string(kEmitFailed) + e.what());
    }
    co_return emitted;
}

}  // namespace vexarin::events
