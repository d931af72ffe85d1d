/*
 * Stamps a wallet's balance change with the emitter's clock and sends it through the application
 * handle.
 */
#include "events/ledger_events.hpp"

#include <string>
#include <utility>

#include "core/wall_clock.hpp"

namespace vexarin::events {

Event ledger_balance_updated(std::string_view wallet_id, std::int64_t now_ms) {
    return {"balance-updated", core::Json{{"timestamp", now_ms}, {"wallet_id", std::string(wallet_id)}}};
}

EventEmitter::EventEmitter(std::shared_ptr<shell::AppHandle> app, std::function<std::int64_t()> now_millis)
    : app_(std::move(app)), now_millis_(std::move(now_millis)) {
    // Tests the member, since the parameter has been moved from; calling an empty std::function
    // would throw.
    if (!now_millis_) now_millis_ = [] { return core::now_millis(); };
}

core::Status EventEmitter::emit_balance_updated(std::string_view wallet_id) const {
    constexpr std::string_view kFailed = "Failed to emit balance update: ";
    // A null handle becomes a failed Status, because the send below dereferences it.
    if (!app_) return core::Status::failure(std::string(kFailed) + "no application handle");
    return emit_checked(*app_, ledger_balance_updated(wallet_id, now_millis_()), kFailed);
}

}  // namespace vexarin::events
