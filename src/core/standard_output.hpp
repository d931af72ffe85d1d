// Standard output whose reader may go away: `vexarin --headless | head -1`,
// a closed terminal, a supervisor that stopped reading. Losing the reader
// must never end the agent: the address line and the console notices are for
// a person watching, not part of its work.
//
//   core::survive_lost_stdout_reader();   // first thing in the process
#pragma once

namespace vexarin::core {

// Ignores SIGPIPE for the whole process (a write to a pipe or socket without
// a reader then fails with EPIPE instead of killing it), and, when standard
// output is a pipe or a socket, watches it from a small thread of its own:
// once its reader is gone, standard output is pointed at /dev/null, so later
// console lines are dropped without a write error (a failed write could make
// a formatting call throw).
void survive_lost_stdout_reader();

}  // namespace vexarin::core
