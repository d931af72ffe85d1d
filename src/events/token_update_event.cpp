#include "events/token_update_event.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/wall_clock.hpp"
#include "model/token_json.hpp"
#include "radar/initialization_flag.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::events {
namespace {

constexpr const char* kEventName = "individual-token-update";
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

core::Task<core::Status> emit_individual_token_update(std::shared_ptr<shell::AppHandle> app,
                                                      model::LiveTokenData token) {
    // While the radar initialises it announces the whole cache itself at the end.
    if (radar::INITIALIZATION_IN_PROGRESS.load()) co_return core::Status::success();
    if (!app) co_return core::Status::failure(std::string(kEmitFailed) + "no application handle");
    try {
        // The stamp is read after every other value has been taken.
        core::Json payload = individual_token_update_payload(token, 0);
        payload["timestamp"] = core::now_millis();
        app->emit(kEventName, payload);
    } catch (const std::exception& e) {
        co_return core::Status::failure(std::string(kEmitFailed) + e.what());
    }
    co_return core::Status::success();
}

}  // namespace vexarin::events
