// Whether a path can serve as the main database file, learnt without changing
// anything there: the first-run setup asks before it stores a thing, so that a
// path that cannot be a database leaves the wallet key and the settings as
// they were.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace vexarin::database {

// An existing file must open as an SQLite database: it is opened read-only
// and its schema version read, so a file of another kind is refused as it is
// ("file is not a database"); a directory or another non-regular file is
// refused without being opened. For a missing file, the nearest existing
// folder above it must be a directory (a path under a regular file is
// refused); whether the file can be created there is learnt only by creating
// it. Errors: "Failed to open database file {path}: {reason}".
core::Status check_database_file(const std::filesystem::path& path);

}  // namespace vexarin::database
