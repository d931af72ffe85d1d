/*
 * Gives callers one handle for sending events and managing native listeners, passing each call on
 * to the shared event hub.
 */
#include "shell/app_handle.hpp"

#include "core/json.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::shell {

AppHandle::AppHandle(core::Executor executor, std::shared_ptr<EventHub> events, std::shared_ptr<WindowHost> windows,
                     std::shared_ptr<ManagedState> state)
    : executor_(std::move(executor)),
      events_(std::move(events)),
      windows_(std::move(windows)),
      state_(std::move(state)) {}

// The hub pointer is used unchecked here and in the two methods below, so the handle must be built
// with a non-null one.
void AppHandle::emit(std::string_view event, const core::Json& payload) const { events_->emit(event, payload); }

// Keep the returned id: unlisten needs it to remove this listener.
ListenerId AppHandle::listen(std::string event, NativeListener listener) const {
    return events_->add_native(std::move(event), std::move(listener));
}

void AppHandle::unlisten(ListenerId id) const { events_->remove_native(id); }

}  // namespace vexarin::shell
