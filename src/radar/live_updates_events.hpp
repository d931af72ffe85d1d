// The one way the radar sends an event: through an application handle, with
// a failure the caller can log instead of an exception. The events themselves
// (names and payloads) are built in events/.
#pragma once

#include <memory>

#include "core/result.hpp"

namespace vexarin::events {
struct Event;
}

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// Emits through `app`. Fails with the delivery's own text, or with
// "Application handle not available" when `app` is null.
core::Status emit_radar_event(const std::shared_ptr<shell::AppHandle>& app, const events::Event& event);

}  // namespace vexarin::radar
