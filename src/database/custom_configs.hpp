// The custom configuration rows (table custom_configs): one JSON document per
// key, as the front end's settings panels store them.
#pragma once

#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

// The stored JSON under `key`: nullopt for no row or a NULL value; errors
// "Database error: {e}" and "JSON parse error: {e}".
core::Result<std::optional<core::Json>> read_custom_config(Database& db, std::string_view key);

// INSERT OR REPLACE of the value's compact JSON text with updated_at = now
// (Unix ms). A value that cannot be written as JSON is refused (nothing
// stored) with "Save custom config failed: {e}"; a database error comes back
// as "Save custom config failed: {e}".
core::Status write_custom_config(Database& db, std::string_view key, const core::Json& value);

}  // namespace vexarin::database
