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

// What is at `path`. An existing file is looked at read-only (immutable when
// no log or journal sits beside it, so no side file is made either), and never
// migrated: any SQLite file that is neither empty nor this agent's is
// refused as it is ("{path} is not a Vexarin database: …"), as is a file of
// another kind ("Failed to open database file {path}: file is not a
// database") and a directory or another non-regular file, which is not
// opened. The agent's tables, for a file written before the agent set its
// application id: raw_transactions, tokens_metadata and trades, each with
// the columns it has had from the start. A file carrying another program's
// application id is another program's whatever tables it holds.
// For a missing file, the nearest existing folder above it must be a
// directory (a path under a regular file is refused); whether the file can be
// created there is learnt only by creating it.
core::Result<DatabaseFileKind> inspect_database_file(const std::filesystem::path& path);

// inspect_database_file, for a caller that only needs the verdict.
core::Status check_database_file(const std::filesystem::path& path);

}  // namespace vexarin::database
