// Runs SQL on a database file from another process (vexarin_sqlite_peer).
// SQLite's locks on a file are POSIX locks, held per process: whether another
// program on the machine sees the file as in use only shows from outside the
// test process.
//
//   auto seen = testing::run_sqlite_peer(file, "PRAGMA integrity_check");
//   EXPECT_EQ(seen.output, "ok\n");
#pragma once

#include <filesystem>
#include <string>

#include "support/program_run.hpp"

namespace vexarin::testing {

using PeerRun = ProgramRun;

// Waits until the other process has closed the file and ended.
PeerRun run_sqlite_peer(const std::filesystem::path& file, const std::string& sql);

}  // namespace vexarin::testing
