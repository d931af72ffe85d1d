// Whether a path can serve as the main database file, learnt without changing
// anything there: the first-run setup asks before it stores a thing, so that a
// path that cannot be a database leaves the wallet key and the settings as
// they were, and another program's database keeps every byte.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace vexarin::database {

// The application id the agent writes into the header of its database files
// ("VXRN"), so that a later look knows the file without reading its tables.
inline constexpr std::int32_t kVexarinApplicationId = 0x5658524E;

enum class DatabaseFileKind {
    absent,  // no file yet: the setup creates it
    empty,   // zero bytes, or an SQLite file without a single schema object
    agent,   // this agent's database: its mark, or (older files) its tables
};

// What is at `path`. An existing file is looked at without a change to it
// or beside it (database/look_vfs.hpp: no side file is made, touched or
// removed, whether its log, index or journal are there or not), and never
// migrated: any SQLite file that is neither empty nor this agent's is
// refused as it is ("{path} is not a Vexarin database: …", of the error
// kind not_agent_database, which no other failure has), as is a file of
// another kind ("Failed to open database file {path}: file is not a
// database") and a directory or another non-regular file, which is not
// opened. A file carrying another program's application id is another
// program's whatever tables it holds. An older file of the agent's, written
// before it set its application id, holds every table each of its versions
// created at every opening, each with the columns it has always had, and the
// global settings row each opening seeded; a file copying only some of that
// is another program's.
// For a missing file, the nearest existing folder above it must be a
// directory (a path under a regular file is refused); whether the file can be
// created there is learnt only by creating it.
core::Result<DatabaseFileKind> inspect_database_file(const std::filesystem::path& path);

// inspect_database_file, for a caller that only needs the verdict.
core::Status check_database_file(const std::filesystem::path& path);

}  // namespace vexarin::database
