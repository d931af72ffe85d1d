// Every event the agent sends the page, by name, with what its payload looks
// like: one or more forms, each a record of the keys it carries and their
// kinds (the field shapes of core/fields.hpp), `null` for an event that
// carries none, or nothing said (the page reads it as `unknown`). A program
// of the build prints the page's event types from this table
// (tools/web_types.cpp, web/src/generated/native.ts), so the page names an
// event, and reads its keys, as the agent sends them; the event builders of
// this folder take their names from it, and events_table_test holds each
// builder's payload to its forms.
//
//   for (const events::EventShape& e : events::event_table()) print(e.name, e.forms);
#pragma once

#include <string_view>
#include <vector>

#include "core/fields.hpp"

namespace vexarin::events {

struct EventShape {
    std::string_view name;
    std::vector<const core::RecordShape*> forms;  // empty: the payload is not described
    bool null_payload = false;                    // the event carries null
};

// In name order; one entry per name.
const std::vector<EventShape>& event_table();

// The entry of `name`, or null for a name the agent never sends.
const EventShape* find_event(std::string_view name);

}  // namespace vexarin::events
