// A front-end event as this folder builds it: the name and the payload
// together, so that each event's name is written once, next to the only code
// that shapes its payload.
//
//   events::emit(*app, events::cache_cleared(core::now_millis()));
//
// Emitters that answer for their delivery use emit_checked, which turns the
// framework's failure into their error text. Callers with a transport of
// their own (the radar, the pool's injectable emitter) pass `name` and
// `payload` to it.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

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

// The same, never throwing: a failed delivery is `failed` followed by the
// framework's text. The second form emits a payload the caller keeps.
core::Status emit_checked(const shell::AppHandle& app, const Event& event, std::string_view failed = {});
core::Status emit_checked(const shell::AppHandle& app, std::string_view name, const core::Json& payload,
                          std::string_view failed = {});

}  // namespace vexarin::events
