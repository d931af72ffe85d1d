/*
 * Delivers one event and turns a null handle or a std::exception into a failed status; a thrown
 * object of another type still reaches the caller.
 */
#include "radar/live_updates_events.hpp"

#include <exception>

#include "events/event.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::radar {

core::Status emit_radar_event(const std::shared_ptr<shell::AppHandle>& app, const events::Event& event) {
    if (!app) return core::Status::failure("Application handle not available");
    try {
        events::emit(*app, event);
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
    return core::Status::success();
}

}  // namespace vexarin::radar
