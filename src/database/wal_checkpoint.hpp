// Copying the write-ahead log back into the main file (a checkpoint) on a
// connection of the caller's choice, and how large the log is.
#pragma once

#include "core/result.hpp"

struct sqlite3;

namespace vexarin::database {

enum class CheckpointMode {
    // Copies what no reader still needs; never waits for anyone.
    passive,
    // Copies everything, waiting (the connection's busy timeout) for the
    // readers of older snapshots and any other checkpoint, so that the next
    // commit writes the log from its start again.
    restart,
};

struct CheckpointOutcome {
    // Pages in the log, and how many of them are now in the main file.
    int log_pages = 0;
    int copied_pages = 0;
    // Another checkpoint ran, or a reader held it back (restart only).
    bool busy = false;
};

// `connection`: any connection to the file (a writing one: a checkpoint
// writes the main file).
core::Result<CheckpointOutcome> checkpoint_log(sqlite3* connection, CheckpointMode mode);

// Syncs the main file of `connection` to the disk (the connection's own
// file, through its file system layer). A checkpoint that ends before the
// log's end leaves the pages it copied unsynced: the one that reaches the end
// syncs them all at once, which is what makes it slow.
core::Status sync_main_file(sqlite3* connection);

}  // namespace vexarin::database
