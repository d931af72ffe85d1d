// Binding values that may be absent: an empty optional binds NULL, so the
// column reads back as "not set" rather than as an invented default.
#pragma once

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vexarin::database::sql {

inline void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
    if (value) q.bind(index, *value); else q.bind(index);
}

inline void bind_optional(SQLite::Statement& q, int index, const std::optional<double>& value) {
    if (value) q.bind(index, *value); else q.bind(index);
}

inline void bind_optional(SQLite::Statement& q, int index, const std::optional<std::int64_t>& value) {
    if (value) q.bind(index, static_cast<std::int64_t>(*value)); else q.bind(index);
}

}  // namespace vexarin::database::sql
