// A front-end event as this folder builds it: the name and the payload
// together, so that each event's name is written once, next to the only code
// that shapes its payload.
//
//   events::emit(*app, events::cache_cleared(core::now_millis()));
//
// Callers that must report a failed delivery instead of letting it throw
// (the radar, the pool's injectable emitter) pass `name` and `payload` to
// their own transport.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::events {

struct Event {
    std::string_view name;  // a literal of this folder, alive for the whole run
    core::Json payload;
};

// Delivers through the framework, which reports a failure by throwing.
void emit(const shell::AppHandle& app, const Event& event);

}  // namespace vexarin::events
