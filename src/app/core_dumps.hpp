// The agent's memory holds the unlocked wallet key and, briefly, passwords:
// no core dump of the process may carry them to disk, and no other process
// of the user may read its memory.
#pragma once

#include "core/result.hpp"

namespace vexarin::app {

// Sets the core file limit to 0 (soft and hard) and marks the process not
// dumpable (which also keeps debuggers and /proc/<pid>/mem readers of the
// same user out). Called first thing at start; the error names the step that
// failed.
core::Status disable_core_dumps();

}  // namespace vexarin::app
