#include "events/event.hpp"

#include "shell/app_handle.hpp"

namespace vexarin::events {

void emit(const shell::AppHandle& app, const Event& event) { app.emit(event.name, event.payload); }

}  // namespace vexarin::events
