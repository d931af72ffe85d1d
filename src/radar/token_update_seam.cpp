#include "radar/token_update_seam.hpp"

#include <utility>

#include "core/slot.hpp"
#include "radar/radar_state.hpp"

namespace vexarin::radar {
namespace {

core::Slot<TokenUpdateListener>& listener_slot() {
    return radar_state().token_update_listener;
}

}  // namespace

void set_token_update_listener(std::shared_ptr<TokenUpdateListener> listener) {
    listener_slot().set(std::move(listener));
}

bool token_update_listener_set() { return listener_slot().get() != nullptr; }

bool token_updates_wanted() {
    const std::shared_ptr<TokenUpdateListener> listener = listener_slot().get();
    return listener && listener->wants_updates();
}

void tell_token_updated(model::LiveTokenData token) {
    const std::shared_ptr<TokenUpdateListener> listener = listener_slot().get();
    if (listener && listener->wants_updates()) listener->token_updated(std::move(token));
}

}  // namespace vexarin::radar
