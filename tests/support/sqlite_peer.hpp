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

namespace vexarin::testing {

struct PeerRun {
    int exit_status = -1;  // -1 when the program did not run or end normally
    std::string output;    // standard output, then standard error
};

// Waits until the other process has closed the file and ended.
PeerRun run_sqlite_peer(const std::filesystem::path& file, const std::string& sql);

}  // namespace vexarin::testing
