/*
 * Hands events to the application handle, either letting its exception through or turning it into
 * a Status. Both checked forms end in the one that takes name and payload, so failures are worded
 * in one place.
 */
#include "events/event.hpp"

#include <exception>
#include <string>

#include "shell/app_handle.hpp"

namespace vexarin::events {

void emit(const shell::AppHandle& app, const Event& event) { app.emit(event.name, event.payload); }

core::Status emit_checked(const shell::AppHandle& app, const Event& event, std::string_view failed) {
    return emit_checked(app, event.name, event.payload, failed);
}

core::Status emit_checked(const shell::AppHandle& app, std::string_view name, const core::Json& payload,
                          std::string_view failed) {
    try {
        app.emit(name, payload);
    } catch (const std::exception& e) {
        // No separator is added: "Emit: " and "closed" give "Emit: closed".
        return core::Status::failure(std::string(failed) + e.what());
    }
    return core::Status::success();
}

}  // namespace vexarin::events
