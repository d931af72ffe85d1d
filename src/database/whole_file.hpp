// A new database file that appears at its place whole or not at all: it is
// built at a temporary name beside that place ("{file}.vexarin-setup") and
// renamed over it once complete, so a build cut short at any write leaves the
// place as it was (no file, or the empty file that was there) and the next
// build starts afresh.
//
//   auto made = build_whole_file(path, replaces, [&](const fs::path& temp) { return set_up(temp); });
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.hpp"

namespace vexarin::database {

// The temporary name a build of `file` works at.
std::filesystem::path building_file_name(const std::filesystem::path& file);

// Removes what a cut-short build left at the temporary name (the file and its
// journal, log and index), creates it empty with owner-only permissions, runs
// `build` on it (which must close every connection it opens), and renames it
// over `file`. `replaces_empty`: an empty file stands there (zero bytes, or a
// database without a schema object), whose journal, log and index go first,
// so that none of them is ever taken for the new file's. A failed build
// removes the temporary file again. Errors name the system's reason.
core::Status build_whole_file(const std::filesystem::path& file, bool replaces_empty,
                              const std::function<core::Status(const std::filesystem::path&)>& build);

}  // namespace vexarin::database
