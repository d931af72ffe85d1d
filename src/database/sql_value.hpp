// A value bound to a positional parameter of a statement (?1, ?2 …).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vexarin::database {

// null, integer, real or text; booleans go in as 0 or 1.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

}  // namespace vexarin::database
