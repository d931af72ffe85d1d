// Opens the log file and installs the process-wide logger.
#pragma once

#include "core/result.hpp"

namespace vexarin::app {

// Name of the environment variable with the log filter directives.
inline constexpr const char* kLogFilterVariable = "VEXARIN_LOG";

// Opens vexarin.log in the configuration directory (created 0600, appended)
// with the filter from VEXARIN_LOG over the Info default. The error is the
// system's message.
core::Status open_log_file();

}  // namespace vexarin::app
