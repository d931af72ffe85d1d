// The process-wide settings of the SQLite library itself, applied once before
// the first connection of the process opens.
#pragma once

namespace vexarin::database {

// Turns off SQLite's memory statistics: with them on, every allocation and
// free of every connection takes one process-wide lock, so the write worker,
// the read worker and the log's checkpoint thread queue behind each other's
// allocations (a thread that finds it taken sleeps and must be woken). Nothing
// here reads those statistics. Called by every opening of a connection; a
// library that some other code started already keeps its settings (false).
bool configure_sqlite_library();

}  // namespace vexarin::database
