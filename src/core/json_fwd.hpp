// The two kinds of JSON document by name only, for headers that mention them
// in declarations (parameters, return types, references) and never touch a
// value: nlohmann's full header costs seconds in every object that sees it,
// and a header that needs no more than the names keeps it out of every file
// that includes it. Code that builds, reads or holds a document by value
// includes core/json.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vexarin::core {

// Object keys in ascending byte order: values built in memory, event payloads.
using Json = nlohmann::json;
// Object keys in insertion order: command replies that write a record field by
// field in declaration order.
using OrderedJson = nlohmann::ordered_json;

}  // namespace vexarin::core
