// Creating a SQLite file with owner-only permissions before SQLite opens it
// (SQLite would create it with the umask's mode; its log, journal and
// shared-memory files copy the database file's mode).
//
//   if (auto made = create_private_file(file); !made) return made;
//   SQLite::Database db(file, SQLite::OPEN_READWRITE);
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace vexarin::database {

// Creates the file (0600, empty) when nothing is at the path; an existing
// file is left as it is and never opened: closing any descriptor of a file
// drops every POSIX lock the process holds on it, and with them the locks by
// which SQLite's connections of this process show other programs that the
// file is in use. Fails with the system's message (strerror).
//
// The caller keeps other threads of the process from opening the file until
// this returns (a file this call creates is opened and closed once).
core::Status create_private_file(const std::filesystem::path& file);

}  // namespace vexarin::database
